#pragma once
// What an account may store before its patient has signed in with a mailed code once. Anyone can
// register any number of addresses they do not own (within the registration limits), so until
// the mailbox has answered, an account is kept small: the database cannot be grown through
// accounts nobody signs in to.

#include "server/storage/account_store.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace kivora::server {

// A profile photo the app makes of a small picture fits; a camera picture waits for the sign-in.
constexpr std::size_t kPhotoBytesBeforeCodeSignIn = 64 * 1024;

// The refusal (answered 413) of a photo of `bytes` for `account`; nothing when it may be stored.
inline std::optional<std::string> PhotoRefusal(const Account& account, std::size_t bytes) {
  if (account.codeSignedIn || bytes <= kPhotoBytesBeforeCodeSignIn) return std::nullopt;
  return "Photo larger than " + std::to_string(kPhotoBytesBeforeCodeSignIn) +
         " bytes before the first sign-in with a mailed code";
}

}  // namespace kivora::server
