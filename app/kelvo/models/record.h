#pragma once

// API records as values.
//
// A record that is read, written, compared, hashed and printed the same way field by field
// derives from Record<Self, "Name"> and lists its fields once; everything else follows from
// that list:
//
//   struct SubscriptionPlan : Record<SubscriptionPlan, "SubscriptionPlan"> {
//     QString id;
//     std::int64_t deviceLimit = 0;
//     static constexpr auto fields() {
//       using R = SubscriptionPlan;
//       return std::tuple{field("id", "id", &R::id, rule::text),
//                         field("device_limit", "deviceLimit", &R::deviceLimit, rule::number)};
//     }
//   };
//
//   SubscriptionPlan::fromJson(json)  reads each key with its rule;
//   plan.toJson()                     writes every field, absent optionals as null;
//   plan == other, plan.hash()        compare and hash every field;
//   plan.toString()                   "SubscriptionPlan(id: basic, deviceLimit: 5)"; a field
//                                     declared with secret(...) prints as "***", so tokens
//                                     never reach a log.
//
// Written by hand instead, each for a reason the field list cannot say:
// - request bodies (…Request): they are only written, and the wire tells null from absent per
//   key, so each writes exactly the keys the operation sends;
// - records that read one of several shapes or fall back between keys (pairing status
//   "auth_token" else "token", envelopes whose record may stand without "data", the sign-in
//   answers that share their token members through SignInTokens);
// - tolerant readers that keep a default for every malformed value and order or merge entries
//   (RemoteConfigData, MeDevicesData skipping entries that are not objects);
// - read-only answers with strict typing rules per key (ReactivateResponse).

#include "kelvo/models/envelope.h"

#include <tuple>

namespace tovrin::kelvo {

// One field of an API record: JSON key, member name for the text form, the member, and the
// reading rule. The rule has the uniform shape T(const Json& object, std::string_view key).
template <class R, class T>
struct Field {
  const char* key;
  const char* name;
  T R::*member;
  T (*read)(const Json&, std::string_view);
  bool masked = false;
};

template <class R, class T>
constexpr Field<R, T> field(const char* key, const char* name, T R::*member, T (*read)(const Json&, std::string_view)) {
  return {key, name, member, read, false};
}
template <class R, class T>
constexpr Field<R, T> secret(const char* key, const char* name, T R::*member, T (*read)(const Json&, std::string_view)) {
  return {key, name, member, read, true};
}

// Writing a member back as JSON: absent values as null, records through their own writer.
inline Json toJsonValue(const QString& v) { return write::text(v); }
inline Json toJsonValue(std::int64_t v) { return Json(v); }
inline Json toJsonValue(bool v) { return Json(v); }
inline Json toJsonValue(double v) { return Json(v); }
inline Json toJsonValue(const QStringList& v) { return write::texts(v); }
inline Json toJsonValue(const Json& v) { return v; }
inline Json toJsonValue(const std::map<QString, QString>& m) {
  Json o = Json::object();
  for (const auto& [k, v] : m) o[k.toStdString()] = v.toStdString();
  return o;
}
template <class T>
  requires requires(const T& t) { t.toJson(); }
Json toJsonValue(const T& v) {
  return v.toJson();
}
template <class T>
Json toJsonValue(const std::optional<T>& v) {
  return v ? toJsonValue(*v) : Json(nullptr);
}
template <class T>
Json toJsonValue(const std::vector<T>& v) {
  Json a = Json::array();
  for (const auto& e : v) a.push_back(toJsonValue(e));
  return a;
}

// Value records: reading, writing, equality, hash and text form from one field list.
// A record type derives from Record<Self, "Name"> and declares `static constexpr auto fields()`.
template <class Self, RecordName Name>
struct Record {
  static Self fromJson(const Json& json) {
    Self r;
    std::apply([&](const auto&... f) { ((r.*(f.member) = f.read(json, f.key)), ...); }, Self::fields());
    return r;
  }
  Json toJson() const {
    Json o = Json::object();
    std::apply([&](const auto&... f) { ((o[f.key] = toJsonValue(self().*(f.member))), ...); }, Self::fields());
    return o;
  }
  std::size_t hash() const {
    RecordHash h(Name.value);
    std::apply([&](const auto&... f) { (h.add(self().*(f.member)), ...); }, Self::fields());
    return h.value();
  }
  QString toString() const {
    RecordText t(Name.value);
    std::apply(
        [&](const auto&... f) {
          ((f.masked ? (void)t.masked(f.name, self().*(f.member)) : (void)t.field(f.name, self().*(f.member))), ...);
        },
        Self::fields());
    return t.str();
  }
  bool operator==(const Record&) const = default;

 private:
  const Self& self() const { return static_cast<const Self&>(*this); }
};

// Reading rules in the uniform field shape.
namespace rule {
inline QString looseText(const Json& o, std::string_view k) { return read::requiredString(read::at(o, k)); }
inline std::optional<QString> looseOptText(const Json& o, std::string_view k) {
  return read::nullableString(read::at(o, k));
}
inline std::int64_t looseInt(const Json& o, std::string_view k) { return read::requiredInt(read::at(o, k)); }
inline std::int64_t intConfig(const Json& o, std::string_view k) { return read::intConfig(read::at(o, k)); }
inline std::optional<double> looseOptReal(const Json& o, std::string_view k) {
  return read::nullableDouble(read::at(o, k));
}
inline double realOrZero(const Json& o, std::string_view k) { return read::real(read::at(o, k), 0); }
inline QStringList textList(const Json& o, std::string_view k) { return read::stringList(read::at(o, k)); }
inline std::optional<QString> sessionText(const Json& o, std::string_view k) {
  return read::sessionText(read::at(o, k));
}
inline bool trueOnly(const Json& o, std::string_view k) { return read::trueOnly(read::at(o, k)); }
template <bool Default>
bool looseFlag(const Json& o, std::string_view k) {
  return read::boolean(read::at(o, k), Default);
}
template <RecordName Default>
QString looseTextOr(const Json& o, std::string_view k) {
  return read::requiredString(read::at(o, k), QString::fromUtf8(Default.value));
}

inline QString text(const Json& o, std::string_view k) { return read::strictText(o, k); }
inline std::optional<QString> optText(const Json& o, std::string_view k) { return read::strictOptionalText(o, k); }
template <RecordName Default>
QString textOr(const Json& o, std::string_view k) {
  return read::strictTextOr(o, k, QString::fromUtf8(Default.value));
}
inline QString textOrEmpty(const Json& o, std::string_view k) { return read::strictTextOr(o, k, {}); }
inline std::int64_t number(const Json& o, std::string_view k) { return read::strictNumber(o, k); }
inline std::optional<std::int64_t> optNumber(const Json& o, std::string_view k) {
  return read::strictOptionalNumber(o, k);
}
inline std::int64_t numberOrZero(const Json& o, std::string_view k) {
  return read::strictOptionalNumber(o, k).value_or(0);
}
template <bool Default>
bool flagOr(const Json& o, std::string_view k) {
  return read::strictFlagOr(o, k, Default);
}
inline bool flag(const Json& o, std::string_view k) { return read::strictFlag(o, k); }
inline std::optional<bool> optFlag(const Json& o, std::string_view k) { return read::strictOptionalFlag(o, k); }

template <class R>
std::optional<R> nested(const Json& o, std::string_view k) {
  if (const Json* v = read::optionalObject(o, k)) return R::fromJson(*v);
  return std::nullopt;
}
template <class R>
R required(const Json& o, std::string_view k) {
  return R::fromJson(read::requiredObject(o, k));
}
template <class R>
std::vector<R> list(const Json& o, std::string_view k) {
  return read::records<R>(o, k, [](const Json& e) { return R::fromJson(e); });
}
}  // namespace rule

}  // namespace tovrin::kelvo
