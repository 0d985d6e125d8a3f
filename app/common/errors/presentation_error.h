#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

// What a screen can show about a failure. Only the kind matters to screens; the field
// list keeps the plug-in's codes for the input they concern.

struct PresentationField {
  // The plug-in's field-error code and field name, as their indexes.
  int code = 0;
  int field = 0;
  friend bool operator==(const PresentationField&, const PresentationField&) = default;
};

class PresentationError {
 public:
  virtual ~PresentationError() = default;
  // Names the kind; written into log records.
  virtual QString toString() const = 0;
};

class PresentationBaseError final : public PresentationError {
 public:
  QString toString() const override { return QStringLiteral("PresentationBaseError"); }
};

class PresentationFieldError final : public PresentationError {
 public:
  explicit PresentationFieldError(std::vector<PresentationField> fields) : fields_(std::move(fields)) {}
  const std::vector<PresentationField>& fields() const { return fields_; }
  QString toString() const override;

 private:
  std::vector<PresentationField> fields_;
};

// Implemented by a platform-channel error that can look into its details for the
// plug-in's error reply. Keeps this layer free of the channel codec.
class PlatformReplyErrorDetails {
 public:
  virtual ~PlatformReplyErrorDetails() = default;
  // The reply's field-error list; empty optional when the details are not the plug-in's
  // reply or the reply has no list.
  virtual std::optional<std::vector<PresentationField>> replyFieldErrors() const = 0;
};

}  // namespace tovrin
