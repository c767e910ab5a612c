@rem Florrin's gentle version, which does not flash.
@start "" "%~dp0Florrin.exe" --gentle
