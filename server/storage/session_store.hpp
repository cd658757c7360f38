#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivora::server {

// One signed-in device of a patient. Only the hash of its token is kept: a copy of the database
// signs nobody in.
struct PatientSession {
  std::int64_t id = 0;
  std::string emailKey;  // EmailKey of its account's address
  std::vector<unsigned char> tokenHash;
  std::int64_t createdAt = 0;   // Unix seconds
  std::int64_t lastUsedAt = 0;  // Unix seconds, to the minute
};

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  // Adds a session to the account of `email`; false when there is no such account. Sessions of
  // any account last used before `idleSince` are dropped on the way.
  virtual bool Create(const std::string& email, const std::vector<unsigned char>& tokenHash, std::int64_t now,
                      std::int64_t idleSince) = 0;
  // The session with this token hash, its last use moved to `now`; nothing for an unknown one or
  // one last used before `idleSince`, which is dropped.
  virtual std::optional<PatientSession> Use(const std::vector<unsigned char>& tokenHash, std::int64_t now,
                                            std::int64_t idleSince) = 0;
  // The sessions of the account of `email`, oldest first.
  virtual std::vector<PatientSession> List(const std::string& email) = 0;
  // Ends every session of the account of `email`; returns how many there were.
  virtual int Revoke(const std::string& email) = 0;
};

// A session's last use is kept to the minute: reading a profile then writes to the database at
// most once a minute per device, while an idle period of days or months loses nothing by it.
constexpr std::int64_t kSessionUseResolutionSeconds = 60;

}  // namespace kivora::server
