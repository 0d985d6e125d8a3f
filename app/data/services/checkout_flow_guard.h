#pragma once

#include <QSet>
#include <QString>

namespace tovrin {

// Once-only bookkeeping of checkout tokens: a token may come back by link and by the user's
// return to the window, and links may be delivered twice. In memory only; one per process.
class CheckoutFlowGuard {
 public:
  bool isKnown(const QString& token) const;
  // Adds a token that is in no set; false when it was known.
  bool tryStartVerification(const QString& token);
  void finishVerification(const QString& token);
  bool isCompleted(const QString& token) const { return completed_.contains(token); }
  // A token under verification may start; a completed or already handled one may not.
  bool tryStartSuccessHandling(const QString& token);
  void finishSuccessHandling(const QString& token);
  void markCompleted(const QString& token);

 private:
  QSet<QString> verifying_;
  QSet<QString> successHandling_;
  QSet<QString> completed_;
};

}  // namespace tovrin
