// A one-line progress bar on stderr: card time recorded of the expected total, redrawn at most ten
// times a second. Silent when stderr is not a terminal, so logs and pipes get no control characters.
#pragma once

#include <chrono>
#include <string>

namespace cardrec {

class ProgressBar {
  public:
    ProgressBar(std::string label, double totalSeconds);
    // Card time done so far; the bar stops short of full until Done().
    void Update(double seconds);
    // Draws the bar full with the final time, then the summary on a line of its own.
    void Done(double seconds, const std::string& summary);
    // Ends the line, leaving the bar as it was, before an error message or another bar.
    void Abandon();
    double Total() const { return total_; }

  private:
    void Draw(double seconds, double fraction);

    std::string label_;
    double total_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point lastDraw_;
};

} // namespace cardrec
