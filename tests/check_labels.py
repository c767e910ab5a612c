#!/usr/bin/env python3
"""Every CTest test of a build carries at least one label, so `ctest -L unit` and the other label runs
cover the whole suite between them. Usage: check_labels.py CTEST BUILD_DIR"""
import json
import subprocess
import sys

ctest, build = sys.argv[1], sys.argv[2]
listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, capture_output=True, text=True, check=True)
tests = json.loads(listing.stdout)["tests"]
unlabelled = []
for test in tests:
    labels = [p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"]
    if not labels or not labels[0]:
        unlabelled.append(test["name"])
if unlabelled:
    print(f"{len(unlabelled)} of {len(tests)} tests have no label: " + ", ".join(unlabelled))
    sys.exit(1)
print(f"all {len(tests)} tests carry a label")
