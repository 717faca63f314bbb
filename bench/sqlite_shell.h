// The sqlite3 shell as the benchmarks' peer: the real program running the
// same statements on the same file, timed by its own ".timer on".
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "bench_stats.h"

namespace pimo::bench {

// The sqlite3 shell's real time, in ms, of `statements` run `runs` times on
// the file with `parameters` (".parameter set" lines' arguments) bound: one
// figure per run, the sum of its statements.
inline std::vector<double> shellTimes(const std::filesystem::path& database, const std::vector<std::string>& parameters,
                                       const std::vector<std::string>& statements, int runs) {
  const std::filesystem::path script = database.parent_path() / "shell_timer.sql";
  {
    std::ofstream out(script);
    out << ".timer on\n.output /dev/null\n";
    for (const auto& parameter : parameters) out << ".parameter set " << parameter << "\n";
    for (int i = 0; i < runs; ++i)
      for (const auto& statement : statements) out << statement << ";\n";
  }
  const std::string command = "sqlite3 '" + database.string() + "' < '" + script.string() + "' 2>&1";
  std::vector<double> sums;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return sums;
  std::array<char, 512> line{};
  const std::regex timer(R"(Run Time: real ([0-9.]+))");
  std::vector<double> each;
  while (std::fgets(line.data(), line.size(), pipe)) {
    std::cmatch m;
    if (std::regex_search(line.data(), m, timer)) each.push_back(std::stod(m[1]) * 1000);
  }
  ::pclose(pipe);
  const std::size_t n = statements.size();
  for (std::size_t i = 0; n && i + n <= each.size(); i += n) {
    double sum = 0;
    for (std::size_t k = 0; k < n; ++k) sum += each[i + k];
    sums.push_back(sum);
  }
  return sums;
}

// A text as a ".parameter set" value: an SQL string literal, quoted for the
// shell's own word splitting.
inline std::string shellTextParameter(const std::string& text) {
  std::string out = "\"'";
  for (char c : text) {
    if (c == '\'') out += "''";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out + "'\"";
}

// The shell's timer prints whole milliseconds: a sub-millisecond figure is
// read as the mean of many runs.
inline double shellFigure(const std::vector<double>& times) {
  double sum = 0;
  for (double t : times) sum += t;
  const double m = median(times);
  return m >= 5 || times.empty() ? m : sum / static_cast<double>(times.size());
}

}  // namespace pimo::bench
