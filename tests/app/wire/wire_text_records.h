// The records the straight reading from text is held to, in the wire tests
// and in the fuzz target (tests/fuzz/wire_text_fuzz.cpp): every member kind,
// a default an absent member must not keep, a second spelling, a field-less
// record; `extra` is of the reader's choosing (the fuzz target's build has
// no generic value).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PimoMac/wire/WireCoding.h"

namespace pimo::test::wiretext {

struct Part {
  std::int64_t n = 0;
  std::optional<std::string> label = "preset";  // absent must read as none, not as this
  PIMO_WIRE_FIELDS(Part, required("n", &Self::n), optional("label", &Self::label))
};

struct Anything : wire::FieldlessRecord {
  bool operator==(const Anything&) const = default;
};

template <class Extra>
struct Sample {
  std::string text;
  bool flag = false;
  std::int64_t count = 0;
  std::optional<std::string> note;
  std::optional<std::string> scope;
  std::optional<std::optional<std::string>> twice;
  std::optional<std::string> spelled;
  std::vector<Part> parts;
  std::map<std::string, std::int64_t> counts;
  std::optional<std::vector<std::optional<std::string>>> names;
  std::optional<Extra> extra;
  std::optional<Anything> any;
  PIMO_WIRE_FIELDS(Sample, required("text", &Self::text), required("flag", &Self::flag),
                   required("count", &Self::count), optional("note", &Self::note),
                   nullWhenAbsent("scope", &Self::scope), twoLevel("twice", &Self::twice),
                   optional("spelled", &Self::spelled, "spelt"), required("parts", &Self::parts),
                   required("counts", &Self::counts), optional("names", &Self::names),
                   optional("extra", &Self::extra), optional("any", &Self::any))
};

}  // namespace pimo::test::wiretext
