/*
 * Turns the collected medians into an SVG line chart by building a gnuplot script in memory and
 * piping it to gnuplot. DrawChart walks the rows once, writing a named data block for each charted
 * row that ran and adding a matching term to the plot command, which goes last because it refers
 * to those blocks. The script is sent only when there is something to plot, so the early returns
 * leave an existing chart untouched.
 */
#include "Chart.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "Medians.hpp"
#include "Rows.hpp"
#include "Threads.hpp"

namespace bench {

namespace {

/// Whether `program` is an executable on PATH.
bool onPath(const std::string& program) {
  // An unset PATH is read as an empty one, in which nothing is found.
  const char* const path = std::getenv("PATH");
  std::istringstream dirs(path == nullptr ? "" : path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // Appending changes dir itself, "/usr/bin" to "/usr/bin/gnuplot", which does no harm as
    // getline overwrites it for the next entry.
    if (!dir.empty() && access(dir.append("/").append(program).c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

/// A colour for each series, told apart on a white background: gnuplot's own
/// cycle has eight, and would give the ninth series the first one's.
constexpr std::array<const char*, 10> seriesColours{
    "#000000", "#e41a1c", "#377eb8", "#4daf4a", "#984ea3",
    "#ff7f00", "#a65628", "#f781bf", "#17becf", "#808000",
};
static_assert(seriesColours.size() >= ChartedRows(), "every series has a colour of its own");

}  // namespace

void DrawChart(const MedianCollector& medians, const std::string& chart,
               const std::string& processor) {
  if (!onPath("gnuplot")) {
    std::cout << "\nNo chart: gnuplot is not installed (Debian: gnuplot-nox).\n";
    return;
  }
  // gnuplot's single-quoted strings escape a quote by doubling it.
  const auto quoted = [](const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
      out += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return out + "'";
  };
  std::ostringstream script;
  // The x range runs a little past 1 and 8 so that the end points do not sit on the border. With
  // noenhanced, an underscore in a name is printed as it is instead of starting a subscript.
  script
      << "set terminal svg size 900,640 dynamic font 'sans,12' background rgb 'white'\n"
      << "set output " << quoted(chart) << "\n"
      << "set title " << quoted("What a reference costs under contention, on " + processor)
      << " noenhanced\n"
      << "set xlabel 'threads on one object'\nset ylabel 'ns per operation, its threads together'\n"
      << "set logscale x 2\nset xrange [0.9:9]\nset xtics (1, 2, 4, 8)\nset yrange [0:*]\n"
      << "set grid\nset key below maxrows 5 noenhanced\n";
  std::string plot = "plot";
  std::size_t series = 0;
  for (const Row& row : rows) {
    if (!row.contended || !row.charted) {
      continue;
    }
    // Taken before the row is checked for results, so a series keeps its colour in a partial run:
    // if the second charted row did not run, the third is still drawn in "#377eb8".
    const std::size_t colour = series++;
    std::string label = row.label;
    label.erase(std::remove(label.begin(), label.end(), '`'), label.end());
    // A negative median means there is none. A row without a figure for one thread is left out
    // whole.
    if (medians.Of(row.name, 1) < 0) {
      continue;
    }
    // The row's index in the table makes the block's name unique: the fourth row gives $row3.
    const std::string block = "$row" + std::to_string(&row - rows.data());
    script << block << " << EOD\n";
    for (const int threads : threadCounts) {
      if (const double ns = medians.Of(row.name, threads); ns >= 0) {
        script << threads << " " << ns << "\n";
      }
    }
    script << "EOD\n";
    // The first term follows a space and later ones a comma, as in "plot $row3 ..., $row5 ...". If
    // plot is still the bare word after the loop, no series was added.
    plot += std::string(plot == "plot" ? " " : ", ") + block + " with linespoints lc rgb '" +
            seriesColours.at(colour) + "' title " + quoted(label);
  }
  if (plot == "plot") {
    std::cout << "\nNo chart: no contended case ran, and " << chart << " is left as it was.\n";
    return;
  }
  script << plot << "\n";

  FILE* const gnuplot = popen("gnuplot", "w");
  if (gnuplot == nullptr) {
    std::cout << "\nNo chart: gnuplot did not start.\n";
    return;
  }
  std::fputs(script.str().c_str(), gnuplot);
  // pclose ends gnuplot's input, waits for it to finish and returns its status, so success is
  // reported only after gnuplot has exited with 0.
  if (pclose(gnuplot) == 0) {
    std::cout << "\nChart: " << chart << "\n";
  } else {
    std::cout << "\nNo chart: gnuplot failed.\n";
  }
}

}  // namespace bench
