#pragma once

namespace tovrin {

// Who opens the link-account sheet; each opener has its subtitle and its Telegram rule.
enum class LinkAccountOpener {
  profile,          // the profile's "link account" action: every method
  purchaseSuccess,  // the guest prompt after a purchase: no Telegram
};

}  // namespace tovrin
