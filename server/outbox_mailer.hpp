#pragma once

#include "server/mailer.hpp"

#include <atomic>
#include <filesystem>

namespace kivora::server {

// Writes each mail as an .eml file into a folder, for demos and development machines that
// have no mail relay.
class OutboxMailer final : public Mailer {
 public:
  explicit OutboxMailer(std::filesystem::path folder);
  std::string Send(const MailMessage& message) override;

 private:
  std::filesystem::path folder_;
  std::atomic<unsigned> sequence_{0};
};

}  // namespace kivora::server
