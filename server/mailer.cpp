/*
 * Renders a message as mail text with CRLF line ends, taking the date and a random id afresh on
 * each call, so rendering the same message twice gives two ids.
 */
#include "server/mailer.hpp"

#include "server/digest.hpp"

#include <ctime>

namespace kivora::server {

std::string RenderMail(const MailMessage& message) {
  char date[64];
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  // Relays and mail readers expect an id; the sender's domain keeps it unique to this sender.
  auto at = message.from.rfind('@');
  std::string domain = at == std::string::npos ? "localhost" : message.from.substr(at + 1);
  if (!domain.empty() && domain.back() == '>') domain.pop_back();
  std::string messageId = "<" + HexOf(SecureRandomBytes(12)) + "@" + domain + ">";
  std::string body;
  // Expects lines ended by a bare "\n"; each one becomes the CRLF that mail requires.
  for (char c : message.body) {
    if (c == '\n')
      body += "\r\n";
    else
      body.push_back(c);
  }
  return "From: " + message.from + "\r\n" + "To: " + message.to + "\r\n" + "Subject: " + message.subject +
         "\r\n" + "Date: " + date + "\r\n" + "Message-ID: " + messageId + "\r\n" + "MIME-Version: 1.0\r\n" +
         "Content-Type: text/plain; charset=utf-8\r\n" + "Content-Transfer-Encoding: 8bit\r\n\r\n" + body;
}

}  // namespace kivora::server
