#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tovrin::engine {

class EncodableValue;

// Text from UTF-8 exactly as sent: a leading U+FEFF is kept (QString::fromUtf8 and
// fromStdString drop it as a byte-order mark). Every text that crosses a channel is decoded
// with this.
QString textFromUtf8(std::string_view utf8);

using EncodableList = std::vector<EncodableValue>;

// Base of the objects a codec subclass carries as custom values (type bytes >= 128).
class CustomValueBase {
 public:
  virtual ~CustomValueBase();
  virtual bool equals(const CustomValueBase& other) const = 0;
};

// Holds one T; equal to another CustomValue<T> whose value compares equal.
template <class T>
class CustomValue final : public CustomValueBase {
 public:
  explicit CustomValue(T value) : value_(std::move(value)) {}
  const T& value() const { return value_; }
  bool equals(const CustomValueBase& other) const override {
    const auto* same = dynamic_cast<const CustomValue<T>*>(&other);
    return same != nullptr && same->value_ == value_;
  }

 private:
  T value_;
};

// An immutable, shared custom object. Copies share the object.
class CustomEncodableValue {
 public:
  explicit CustomEncodableValue(std::shared_ptr<const CustomValueBase> object);

  template <class T>
  static CustomEncodableValue of(T value) {
    return CustomEncodableValue(std::make_shared<const CustomValue<T>>(std::move(value)));
  }

  // The held T, or null when the value holds another type.
  template <class T>
  const T* get() const {
    const auto* held = dynamic_cast<const CustomValue<T>*>(object_.get());
    return held == nullptr ? nullptr : &held->value();
  }

  const CustomValueBase& object() const { return *object_; }
  const std::shared_ptr<const CustomValueBase>& shared() const { return object_; }

  friend bool operator==(const CustomEncodableValue& a, const CustomEncodableValue& b);

 private:
  std::shared_ptr<const CustomValueBase> object_;
};

// Key/value pairs in wire order. Keys are any values; equality ignores order.
class EncodableMap {
 public:
  using Entry = std::pair<EncodableValue, EncodableValue>;

  EncodableMap();
  EncodableMap(std::initializer_list<Entry> entries);
  EncodableMap(const EncodableMap&);
  EncodableMap(EncodableMap&&) noexcept;
  EncodableMap& operator=(const EncodableMap&);
  EncodableMap& operator=(EncodableMap&&) noexcept;
  ~EncodableMap();

  // Replaces the value of an existing equal key, else appends.
  void insert(EncodableValue key, EncodableValue value);
  const EncodableValue* find(const EncodableValue& key) const;
  // Defined below EncodableValue: the entries' type must be complete first.
  std::size_t size() const;
  bool empty() const;
  const std::vector<Entry>& entries() const { return entries_; }
  void reserve(std::size_t n);
  // Appends without looking for an equal key (the decoder keeps the wire as it is).
  void append(EncodableValue key, EncodableValue value);

  friend bool operator==(const EncodableMap& a, const EncodableMap& b);

 private:
  std::vector<Entry> entries_;
};

using EncodableVariant = std::variant<std::monostate,             // null
                                      bool,                       //
                                      std::int32_t,               //
                                      std::int64_t,               //
                                      double,                     //
                                      QString,                    //
                                      std::vector<std::uint8_t>,  //
                                      std::vector<std::int32_t>,  //
                                      std::vector<std::int64_t>,  //
                                      std::vector<double>,        //
                                      EncodableList,              //
                                      EncodableMap,               //
                                      CustomEncodableValue,       //
                                      std::vector<float>>;

// One value of the standard codec. int32 and int64 stay distinct types.
class EncodableValue : public EncodableVariant {
 public:
  using EncodableVariant::EncodableVariant;
  using EncodableVariant::operator=;

  EncodableValue() = default;
  // Without these a string literal would turn into a bool.
  EncodableValue(const char* utf8) : EncodableVariant(textFromUtf8(utf8)) {}
  EncodableValue(std::nullptr_t) : EncodableVariant(std::monostate{}) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(*this); }

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(*this);
  }
  // Throws std::bad_variant_access when the value holds another type.
  template <class T>
  const T& as() const {
    return std::get<T>(*this);
  }
  template <class T>
  const T* getIf() const {
    return std::get_if<T>(this);
  }

  // An int32 or int64 widened to 64 bits; nothing for any other type.
  std::optional<std::int64_t> integer() const;

  const EncodableVariant& variant() const { return *this; }
};

bool operator==(const EncodableValue& a, const EncodableValue& b);
inline bool operator!=(const EncodableValue& a, const EncodableValue& b) { return !(a == b); }

inline std::size_t EncodableMap::size() const { return entries_.size(); }
inline bool EncodableMap::empty() const { return entries_.empty(); }
inline void EncodableMap::reserve(std::size_t n) { entries_.reserve(n); }

}  // namespace tovrin::engine
