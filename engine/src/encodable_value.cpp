/*
 * Gives the dynamic value type its comparisons, its map and a UTF-8 helper. Comparison recurses:
 * values of the same type compare their contents, maps look up keys by that same comparison, and
 * custom objects decide through their own equals. The map is a plain sequence searched from the
 * front, so keys need equality but neither hashing nor ordering.
 */
#include "engine/encodable_value.h"

#include <QStringDecoder>

#include <algorithm>

namespace tovrin::engine {

QString textFromUtf8(std::string_view utf8) {
  // Stateless makes a sequence cut off at the end count as an error instead of waiting for more
  // input, and ConvertInitialBom keeps a leading U+FEFF in the text.
  QStringDecoder decoder(QStringDecoder::Utf8,
                         QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  return decoder(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

CustomValueBase::~CustomValueBase() = default;

CustomEncodableValue::CustomEncodableValue(std::shared_ptr<const CustomValueBase> object)
    : object_(std::move(object)) {}

bool operator==(const CustomEncodableValue& a, const CustomEncodableValue& b) {
  if (a.object_ == b.object_) return true;
  if (!a.object_ || !b.object_) return false;
  return a.object_->equals(*b.object_);
}

EncodableMap::EncodableMap() = default;
EncodableMap::EncodableMap(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  for (const auto& [key, value] : entries) insert(key, value);
}
EncodableMap::EncodableMap(const EncodableMap&) = default;
EncodableMap::EncodableMap(EncodableMap&&) noexcept = default;
EncodableMap& EncodableMap::operator=(const EncodableMap&) = default;
EncodableMap& EncodableMap::operator=(EncodableMap&&) noexcept = default;
EncodableMap::~EncodableMap() = default;

// A known key keeps its place and gets the new value, so inserting a=1, b=2, a=3 leaves a=3, b=2.
void EncodableMap::insert(EncodableValue key, EncodableValue value) {
  for (auto& entry : entries_) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

// Skips the key search, so keeping keys unique is up to the caller; find returns the first match.
void EncodableMap::append(EncodableValue key, EncodableValue value) {
  entries_.emplace_back(std::move(key), std::move(value));
}

const EncodableValue* EncodableMap::find(const EncodableValue& key) const {
  for (const auto& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

// Order is ignored: {a:1, b:2} equals {b:2, a:1}.
bool operator==(const EncodableMap& a, const EncodableMap& b) {
  if (a.size() != b.size()) return false;
  return std::all_of(a.entries_.begin(), a.entries_.end(), [&b](const EncodableMap::Entry& entry) {
    const EncodableValue* other = b.find(entry.first);
    return other != nullptr && *other == entry.second;
  });
}

std::optional<std::int64_t> EncodableValue::integer() const {
  if (const auto* v = std::get_if<std::int32_t>(this)) return *v;
  if (const auto* v = std::get_if<std::int64_t>(this)) return *v;
  return std::nullopt;
}

bool operator==(const EncodableValue& a, const EncodableValue& b) {
  // The type counts as well as the number: int32 1 and int64 1 differ, also as map keys. Past this
  // check std::get cannot throw.
  if (a.index() != b.index()) return false;
  return std::visit(
      [&b](const auto& left) {
        using T = std::decay_t<decltype(left)>;
        return left == std::get<T>(b.variant());
      },
      a.variant());
}

}  // namespace tovrin::engine
