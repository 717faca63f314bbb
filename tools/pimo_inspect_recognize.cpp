/*
 * Gathers paths from the arguments, runs the recognition callback on each and prints the timed
 * results. parseRecognize fills the options that runRecognize reads, and recognizeOne's result
 * goes into the slot with its path's index, so the order in which threads finish never changes the
 * output order. Printing waits until all calls have returned. registerProgramRecognition stands
 * apart from a run and hands the same callback to the client layer.
 */
#include "tools/pimo_inspect_recognize.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "PimoMac/app/PimoMacApp.h"
#include "PimoMac/client/PimoCoreBridge.h"

namespace pimo::inspect {

namespace {

struct Outcome {
  std::optional<std::string> text;
  long long ms = 0;
};

Outcome recognizeOne(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  char* text = invoiceTextRecognitionCallback(path.c_str());
  Outcome out;
  out.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // The buffer is the caller's to free once copied. Null leaves text unset and prints as null,
  // while an empty text prints as "".
  if (text) {
    out.text = std::string(text);
    std::free(text);
  }
  return out;
}

// The length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t sequenceAt(const std::string& s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  // C0, C1, 80 to BF and F5 upwards match no branch, so length stays 0.
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Four leads narrow the second byte: E0 and F0 to exclude overlong forms, ED surrogates, F4
    // values above U+10FFFF. So ED A0 80 gives 0.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  // A sequence cut off by the end of the string is refused before the loop could read past it.
  if (length == 0 || at + length > s.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(s[at + i]);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

// A JSON string of `s`; bytes that are not UTF-8 as the text \xHH.
std::string jsonString(const std::string& s) {
  std::string out = "\"";
  char buffer[8];
  for (std::size_t at = 0; at < s.size();) {
    const std::size_t length = sequenceAt(s, at);
    const auto c = static_cast<unsigned char>(s[at]);
    if (length == 0) {
      // The output holds two backslashes, which a JSON reader turns back into one. Only this byte
      // is skipped, so a trailing E2 82 becomes \xE2\x82.
      std::snprintf(buffer, sizeof buffer, "\\\\x%02X", c);
      out += buffer;
      ++at;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buffer, sizeof buffer, "\\u%04X", c);
      out += buffer;
    } else {
      out.append(s, at, length);
    }
    at += length;
  }
  return out + "\"";
}

}  // namespace

bool parseRecognize(const std::vector<std::string>& arguments, RecognizeOptions& options, std::string& error) {
  options = {};
  bool pathsOnly = false;
  for (const std::string& argument : arguments) {
    if (!pathsOnly && argument == "--parallel") {
      options.parallel = true;
    } else if (!pathsOnly && argument == "--") {
      // From here on even "--parallel" is taken as a path.
      pathsOnly = true;
    } else if (!pathsOnly && argument.starts_with("--")) {
      error = "recognize: unknown option " + argument;
      return false;
    } else {
      options.paths.push_back(argument);
    }
  }
  if (options.paths.empty()) {
    error = "usage: pimo-inspect recognize [--parallel] PATH...";
    return false;
  }
  return true;
}

int runRecognize(const RecognizeOptions& options) {
  // Sized up front, so each thread writes its own element without a lock and nothing reallocates.
  std::vector<Outcome> outcomes(options.paths.size());
  if (options.parallel) {
    std::vector<std::thread> threads;
    threads.reserve(options.paths.size());
    for (std::size_t i = 0; i < options.paths.size(); ++i)
      threads.emplace_back([&, i] { outcomes[i] = recognizeOne(options.paths[i]); });
    for (std::thread& thread : threads) thread.join();
  } else {
    for (std::size_t i = 0; i < options.paths.size(); ++i) outcomes[i] = recognizeOne(options.paths[i]);
  }
  for (std::size_t i = 0; i < options.paths.size(); ++i) {
    const std::string line = "{\"path\":" + jsonString(options.paths[i]) + ",\"text\":" +
                             (outcomes[i].text ? jsonString(*outcomes[i].text) : std::string("null")) +
                             ",\"ms\":" + std::to_string(outcomes[i].ms) + "}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  std::fflush(stdout);
  return 0;
}

bool registerProgramRecognition() { return client::registerTextRecognition(&invoiceTextRecognitionCallback); }

}  // namespace pimo::inspect
