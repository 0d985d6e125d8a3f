#pragma once

#include "kelvo/models/json_read.h"
#include "kelvo/models/record_text.h"

#include <algorithm>
#include <cstddef>

namespace tovrin::kelvo {

template <std::size_t N>
struct RecordName {
  constexpr RecordName(const char (&s)[N]) { std::copy_n(s, N, value); }
  char value[N];
};

// An answer body whose "data" member holds the record. `Required` envelopes fail without a
// "data" object; others read the whole body when "data" is not an object.
enum class EnvelopeForm { Required, DataOrBody, Optional };

template <class T, RecordName Name, EnvelopeForm Form = EnvelopeForm::Required>
struct Envelope {
  T data;

  static Envelope fromJson(const Json& body) {
    switch (Form) {
      case EnvelopeForm::Required: return {T::fromJson(read::requiredData(body))};
      case EnvelopeForm::DataOrBody: return {T::fromJson(read::dataOrBody(body))};
      case EnvelopeForm::Optional: return {T::fromJson(read::optionalData(body))};
    }
    return {T::fromJson(body)};
  }
  Json toJson() const
    requires requires(const T& t) { t.toJson(); }
  {
    Json out = Json::object();
    out["data"] = data.toJson();
    return out;
  }
  bool operator==(const Envelope&) const = default;
  std::size_t hash() const
    requires requires(const T& t) { t.hash(); }
  {
    return RecordHash(Name.value).add(data).value();
  }
  QString toString() const
    requires requires(const T& t) { t.toString(); }
  {
    return RecordText(Name.value).field("data", data).str();
  }
};

}  // namespace tovrin::kelvo
