/*
 * Runs the same login code, mail queue and push tests against each storage engine, then
 * SQLite-only tests of file contents and schema upgrades, and last a test of drawn codes. The
 * shared tests open a storage on a temporary folder and act through its accounts, codes, mail and
 * push parts. The code, mail and push calls take the time as an argument, so expiry, leases and
 * windows are tested without waiting. The upgrade tests strip a current file down to an older
 * schema, insert rows with raw SQL, and let the next open migrate it before reading through the
 * storage again.
 */
#include "storage_engines.hpp"
#include "test_server.hpp"

#include "server/digest.hpp"
#include "server/login_codes.hpp"
#include "server/sqlite/sqlite_storage.hpp"
#include "server/storage/storage_factory.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

namespace kivora::server::test {
namespace {

// An arbitrary fixed second that serves as "now". Tests add offsets to it, so no result depends on
// the real clock.
constexpr std::int64_t kIssued = 1'000'000;
// Limits with the given values in place of the defaults.
CodeMailLimits Limits(std::int64_t repeatWindowSeconds, int mailsPerAddress = 10,
                      int requestsPerClient = 100) {
  // Starts from the defaults, so fields not set below, such as the length of the counting window,
  // keep their default values.
  CodeMailLimits limits;
  limits.repeatWindowSeconds = repeatWindowSeconds;
  limits.mailsPerAddress = mailsPerAddress;
  limits.requestsPerClient = requestsPerClient;
  // One client asks for every code here: its share is the address's whole count.
  limits.mailsPerAddressPerClient = mailsPerAddress;
  return limits;
}
// With a repeat window of zero seconds a test can queue several codes for one address in the same
// second and never get CodeRequest::Repeat.
const CodeMailLimits kNoRepeatWindow = Limits(0);

// Reads the account back after creating it, because the caller needs what the storage filled in,
// such as the id that a leased mail is later compared with. The address must be findable
// afterwards, since the result is dereferenced unchecked.
Account AddAccount(Storage& storage, const std::string& email) {
  Account account;
  account.email = email;
  storage.Accounts().Create(account);
  return *storage.Accounts().Find(email);
}

// Asks for a code the way the SendCode route does, with `code` in place of a drawn one.
CodeRequest Queue(Storage& storage, const Account& account, const std::string& code, std::int64_t now,
                  const CodeMailLimits& limits = kNoRepeatWindow, const std::string& client = "127.0.0.1") {
  // The mail body carries the code in clear text, while the login code itself is handed over
  // sealed. The queued mail is therefore the place a readable code could linger in the database.
  MailMessage mail{"sender@orvanta.example", account.email, "Code", "Your code: " + code};
  return storage.LoginCodes().Queue(account, SealLoginCode(code, now), mail, client, now, limits);
}

// Checks a typed code at a given time. The storage decides which stored codes are still live and
// calls the lambda to compare them; the lambda alone knows what was typed. The empty second
// argument stands for a client that posts no binding.
CodeCheck Check(Storage& storage, const std::string& email, const std::string& typed,
                std::int64_t now = kIssued) {
  // Codes asked for without a binding, checked by a client with guesses to spare.
  CodeMailLimits limits = kNoRepeatWindow;
  // All checks come from one client address, so a low cap per client could end a test early. With
  // 1000 guesses to spare, the refusals seen here stem from the attempts counted against the
  // address.
  limits.wrongGuessesPerClient = 1000;
  return storage.LoginCodes().Check(email, {}, "127.0.0.1", now, kLoginCodeMaxAttempts, limits,
                                    [&](const LoginCode& stored) { return LoginCodeMatches(stored, typed); });
}

// The behaviour every storage engine shares, run once per engine (kStorageUrls) through the
// factory that `serve --db` uses.
class StorageTest : public ::testing::TestWithParam<std::string> {
 protected:
  // A storage on the test's database; opened again, it sees what the earlier ones wrote.
  std::unique_ptr<Storage> Open() const { return OpenStorage(url_, folder_.Path()); }

 private:
  // Must stay declared before url_: members are initialised in declaration order, and url_ is
  // built from this folder's path.
  TempFolder folder_;
  std::string url_ = StorageUrlIn(GetParam(), folder_.Path());
};

// EngineName supplies the last part of each test's name, so a failure shows which engine it
// belongs to.
INSTANTIATE_TEST_SUITE_P(Engines, StorageTest, ::testing::ValuesIn(kStorageUrls), EngineName);

// Pins the exact end of a code's life. The limit is exclusive: at issue time plus the lifetime the
// code is dead, and one second earlier it still signs in.
TEST_P(StorageTest, LoginCodePastItsTenMinutesIsNoLongerAccepted) {
  auto opened = Open();
  Storage& storage = *opened;
  auto account = AddAccount(storage, "late@orvanta.example");
  ASSERT_EQ(Queue(storage, account, "012345", kIssued), CodeRequest::Queued);
  EXPECT_EQ(Check(storage, account.email, "012345", kIssued + kLoginCodeLifetimeSeconds),
            CodeCheck::NoValidCode);
  // Queued afresh, so the second check does not rest on what the first one did with the expired
  // code.
  ASSERT_EQ(Queue(storage, account, "012345", kIssued), CodeRequest::Queued);
  EXPECT_EQ(Check(storage, account.email, "012345", kIssued + kLoginCodeLifetimeSeconds - 1),
            CodeCheck::Accepted);
}

TEST_P(StorageTest, EachOfTheNewestThreeCodesSignsInAndUsesUpAllOfThem) {
  // Listed in the order they are queued, so index 0 is the oldest code of each case.
  const std::string codes[] = {"111111", "222222", "333333", "444444"};
  // One scenario: how many codes are queued, and the index in codes of the one that is typed.
  struct Case {
    int queued;
    int typed;
    CodeCheck expected;
  };
  // With four queued, "111111" is the oldest and falls outside the newest three. Typing it gives
  // Rejected and not NoValidCode, because three live codes remain and it counts as a wrong guess
  // against them.
  const Case cases[] = {
      {3, 0, CodeCheck::Accepted}, {3, 1, CodeCheck::Accepted},
      {3, 2, CodeCheck::Accepted}, {4, 0, CodeCheck::Rejected},  // dropped by the fourth
      {4, 1, CodeCheck::Accepted}, {4, 3, CodeCheck::Accepted},
  };
  auto opened = Open();
  Storage& storage = *opened;
  int caseNumber = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.queued) + " queued, code " + std::to_string(c.typed) + " typed");
    // An address of its own for each case, so the cases share the database and not its codes.
    auto account = AddAccount(storage, "many" + std::to_string(++caseNumber) + "@orvanta.example");
    // Each code gets a second of its own, so which ones are the newest is never in doubt.
    for (int i = 0; i < c.queued; ++i) {
      ASSERT_EQ(Queue(storage, account, codes[i], kIssued + i), CodeRequest::Queued);
    }
    // Checked at kIssued, which is before the later codes were issued. They are accepted all the
    // same: the check looks at when a code ends, not at when it began.
    EXPECT_EQ(Check(storage, account.email, codes[c.typed]), c.expected);
    if (c.expected == CodeCheck::Accepted) {
      // Picks a different code that was live before the sign-in. Indexes 1 and 2 are among the
      // newest three with three queued (0, 1, 2) and with four (1, 2, 3), so NoValidCode can only
      // come from the sign-in itself.
      EXPECT_EQ(Check(storage, account.email, codes[c.typed == 1 ? 2 : 1]), CodeCheck::NoValidCode)
          << "a sign-in uses up every live code";
    }
  }
}

// The attempt limit belongs to the address and not to a single code; otherwise asking for new
// codes would buy endless guesses. Two wrong guesses before the second code and three after it
// make five, which ends both codes.
TEST_P(StorageTest, FailedAttemptsCountAcrossTheLiveCodesOfAnAddress) {
  auto opened = Open();
  Storage& storage = *opened;
  auto account = AddAccount(storage, "guess@orvanta.example");
  ASSERT_EQ(Queue(storage, account, "111111", kIssued), CodeRequest::Queued);
  EXPECT_EQ(Check(storage, account.email, "000000"), CodeCheck::Rejected);
  EXPECT_EQ(Check(storage, account.email, "000000"), CodeCheck::Rejected);
  // A new code does not start the count afresh.
  ASSERT_EQ(Queue(storage, account, "222222", kIssued), CodeRequest::Queued);
  EXPECT_EQ(Check(storage, account.email, "000000"), CodeCheck::Rejected);
  EXPECT_EQ(Check(storage, account.email, "000000"), CodeCheck::Rejected);
  EXPECT_EQ(Check(storage, account.email, "000000"), CodeCheck::Rejected);  // the fifth
  // The right codes now fail as well. The answer changes from Rejected to NoValidCode because
  // nothing is left to compare with.
  EXPECT_EQ(Check(storage, account.email, "111111"), CodeCheck::NoValidCode);
  EXPECT_EQ(Check(storage, account.email, "222222"), CodeCheck::NoValidCode);

  // Once every code has ended, the next one has all its attempts.
  ASSERT_EQ(Queue(storage, account, "333333", kIssued), CodeRequest::Queued);
  // Uses up all attempts but one, so four wrong guesses with a limit of five. The correct code
  // after the loop takes the last attempt and must still be accepted.
  for (int i = 0; i < kLoginCodeMaxAttempts - 1; ++i) {
    EXPECT_EQ(Check(storage, account.email, "000000"), CodeCheck::Rejected);
  }
  EXPECT_EQ(Check(storage, account.email, "333333"), CodeCheck::Accepted);
}

TEST_P(StorageTest, CodeRequestLimitsCountPerAddressAndClientAndSurviveReopening) {
  // A repeat window of 5 seconds, 2 mails per address and 5 requests per client.
  const CodeMailLimits limits = Limits(5, 2, 5);  // counted over the default hour
  Account a, b;
  {
    // Closed again at the end of this scope, so the steps below start from what reached the
    // database.
    auto storage = Open();
    a = AddAccount(*storage, "a@orvanta.example");
    b = AddAccount(*storage, "b@orvanta.example");
  }
  // One request for a code: who asks, from where and when, and the answer that must come back.
  struct Step {
    const Account* account;  // nullptr: an address without an account
    const char* client;
    std::int64_t at;
    CodeRequest expected;  // Queued for an unknown address: counted
  };
  const char* kClient = "192.0.2.7";
  // The client's five counted requests are those at 1000, 1003, 1004, 1010 and 1020: a repeat, an
  // unknown address and an address at its limit count too. Requests refused as ClientLimited do
  // not. At 4601 the one from 1000 has left the window and four remain, so there is room for a
  // fifth; had 1021 and 1022 been counted, this step would fail.
  const Step steps[] = {
      {&a, kClient, 1000, CodeRequest::Queued},
      {&a, kClient, 1003, CodeRequest::Repeat},
      {nullptr, kClient, 1004, CodeRequest::Queued},
      {&a, kClient, 1010, CodeRequest::Queued},
      {&a, kClient, 1020, CodeRequest::AddressLimited},  // the client's fifth request
      {&b, kClient, 1021, CodeRequest::ClientLimited},
      {nullptr, kClient, 1022, CodeRequest::ClientLimited},
      {&b, "2001:db8::7", 1023, CodeRequest::Queued},
      // An hour on, the oldest counts have run out of the window.
      {&b, kClient, 4601, CodeRequest::Queued},
      {&a, kClient, 4611, CodeRequest::Queued},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE("step at " + std::to_string(step.at));
    // Reopened for every step: only what is in the database counts.
    auto storage = Open();
    if (step.account) {
      EXPECT_EQ(Queue(*storage, *step.account, "123456", step.at, limits, step.client), step.expected);
    } else {
      // An address without an account gets no mail, but its request uses up the client's share in
      // the same way. CountRequest returns true while the client is within its limit.
      EXPECT_EQ(storage->LoginCodes().CountRequest(step.client, step.at, limits),
                step.expected == CodeRequest::Queued);
    }
  }
  auto storage = Open();
  int queued = 0;
  // Drains the queue; Finish removes each mail, so the loop ends. The mails were queued around
  // second 1000 and their codes have long expired by kIssued, yet Lease still hands them out: it
  // does not filter on expiresAt.
  while (auto mail = storage->MailQueue().Lease(kIssued, kIssued + 60)) {
    ++queued;
    storage->MailQueue().Finish(mail->id);
  }
  // The five are the Queued steps with an account: 1000, 1010, 1023, 4601 and 4611. The Queued
  // step at 1004 had no account and so no mail.
  EXPECT_EQ(queued, 5) << "a mail for every queued code and none for the others";
}

// Follows one mail through its life: leased, lease run out, leased again, put back for a retry,
// leased a third time and finished. The second argument of Lease is the time until which nobody
// else gets the mail.
TEST_P(StorageTest, LeasedMailIsNotHandedOutAgainUntilItsLeaseRunsOutOrItIsRetried) {
  auto opened = Open();
  Storage& storage = *opened;
  auto account = AddAccount(storage, "queue@orvanta.example");
  ASSERT_EQ(Queue(storage, account, "123456", kIssued), CodeRequest::Queued);
  auto mail = storage.MailQueue().Lease(kIssued, kIssued + 60);
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->accountId, account.id);
  EXPECT_EQ(mail->message.to, account.email);
  // The mail expires together with its code, so a sender can tell when delivering it has become
  // pointless.
  EXPECT_EQ(mail->expiresAt, kIssued + kLoginCodeLifetimeSeconds);
  EXPECT_FALSE(storage.MailQueue().Lease(kIssued + 59, kIssued + 120)) << "leased to another sender";
  // A lease ends exactly at its limit: at 59 seconds the mail is still held, at 60 it can be taken
  // again.
  auto again = storage.MailQueue().Lease(kIssued + 60, kIssued + 120);
  ASSERT_TRUE(again) << "a crashed sender's lease runs out";
  // Retry replaces the lease, which would have run to 120 seconds, with a due time of 70. It also
  // stores the given number of attempts, read back below as 1.
  storage.MailQueue().Retry(again->id, 1, kIssued + 70);
  EXPECT_FALSE(storage.MailQueue().Lease(kIssued + 69, kIssued + 130)) << "not due yet";
  auto retried = storage.MailQueue().Lease(kIssued + 70, kIssued + 130);
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->attempts, 1);
  storage.MailQueue().Finish(retried->id);
  // Long after the last lease would have run out, nothing comes back: Finish removes the mail for
  // good.
  EXPECT_FALSE(storage.MailQueue().Lease(kIssued + 1000, kIssued + 1060));
}

// Two app ids, because devices, tags and notifications are kept apart by app. Many checks below
// repeat a call under the other app and expect nothing to be found.
constexpr const char* kApp = "00000000-0000-4000-8000-000000000000";
constexpr const char* kOtherApp = "11111111-2222-4333-8444-555555555555";

// A device id of the right shape, distinct per number.
std::string DeviceId(int n) {
  // Pads to 32 characters, so 12 becomes thirty times "a" followed by "12".
  std::string digits = std::to_string(n);
  return std::string(32 - digits.size(), 'a') + digits;
}

// Registers a device that sends no known id, so it must come out as Created under the id offered
// here. The limit of 1000 per hour keeps the registrations of a test, which share one client
// address, from being refused.
std::string NewDevice(Storage& storage, const std::string& appId, int n, std::int64_t now = kIssued) {
  auto registration = storage.Push().RegisterDevice(appId, "", DeviceId(n), "192.0.2.1", now, {1000, 3600});
  EXPECT_EQ(registration.outcome, PushRegistration::Outcome::Created);
  return registration.deviceId;
}

// Reduces notifications to their ids, in the same order, so that two lists can be compared for
// content and sequence at once.
std::vector<std::int64_t> Ids(const std::vector<PushNotification>& notifications) {
  std::vector<std::int64_t> ids;
  for (const auto& notification : notifications) ids.push_back(notification.id);
  return ids;
}

TEST_P(StorageTest, PushDevicesAreKnownUnderTheirAppAndNewOnesAreCountedPerClient) {
  // At most 2 new devices per client within 3600 seconds.
  const PushRegistrationLimits limits{2, 3600};
  using Outcome = PushRegistration::Outcome;
  struct Step {
    const char* appId;
    std::string known;  // the id the device sends
    const char* client;
    std::int64_t at;
    Outcome expected;
  };
  // The client's two new devices are made at 1000 and 1002, so the unknown id at 1003 is refused.
  // At 4601 the first has left the window, one is still counted, and a new device fits again.
  const Step steps[] = {
      {kApp, "", "192.0.2.7", 1000, Outcome::Created},
      {kApp, DeviceId(1), "192.0.2.7", 1001, Outcome::Known},         // not counted
      {kOtherApp, DeviceId(1), "192.0.2.7", 1002, Outcome::Created},  // known only under its app
      {kApp, DeviceId(99), "192.0.2.7", 1003, Outcome::ClientLimited},
      {kApp, "", "2001:db8::7", 1004, Outcome::Created},
      {kApp, DeviceId(1), "192.0.2.7", 1005, Outcome::Known},  // a limited client keeps its devices
      {kApp, "", "192.0.2.7", 4601, Outcome::Created},         // the hour has passed
  };
  int made = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE("step at " + std::to_string(step.at));
    auto storage = Open();
    // The id the storage may give to a new device. Where none should be made, DeviceId(98) is
    // offered instead, and it would show up in the result if the storage used it by mistake.
    std::string fresh = step.expected == Outcome::Created ? DeviceId(++made) : DeviceId(98);
    auto registration =
        storage->Push().RegisterDevice(step.appId, step.known, fresh, step.client, step.at, limits);
    // A known device gets back the id it sent, a new one the fresh id, and a refused one an empty
    // string.
    EXPECT_EQ(registration.outcome, step.expected);
    EXPECT_EQ(registration.deviceId, step.expected == Outcome::Known     ? step.known
                                     : step.expected == Outcome::Created ? fresh
                                                                         : "");
  }
  auto storage = Open();
  // The device that sent DeviceId(1) under the other app was stored there as DeviceId(2): an id
  // the app does not know is replaced, not adopted.
  EXPECT_TRUE(storage->Push().FindTags(kOtherApp, DeviceId(2)));
  EXPECT_FALSE(storage->Push().FindTags(kOtherApp, DeviceId(1)));
  EXPECT_FALSE(storage->Push().FindTags(kApp, DeviceId(99))) << "a refused registration stores nothing";
}

// Runs through the tag rules with a cap of 2 tags per device, given as the fifth argument of
// SetTag.
TEST_P(StorageTest, PushTagsAreSetReplacedDeletedAndCapped) {
  auto opened = Open();
  Storage& storage = *opened;
  const std::string device = NewDevice(storage, kApp, 1);
  struct Step {
    const char* key;
    const char* value;
    PushTagChange expected;
  };
  // "language" and "ward" fill the cap, so "room" is refused, while a new value for "ward" still
  // passes because it adds no tag. An empty value deletes: once "language" is gone, "room" fits.
  // Deleting a tag that was never set also answers Stored.
  const Step steps[] = {
      {"language", "English", PushTagChange::Stored}, {"ward", "3", PushTagChange::Stored},
      {"room", "12", PushTagChange::TooManyTags},     {"ward", "4", PushTagChange::Stored},  // replaced
      {"language", "", PushTagChange::Stored},        {"room", "12", PushTagChange::Stored},
      {"absent", "", PushTagChange::Stored},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(storage.Push().SetTag(kApp, device, step.key, step.value, 2, kIssued), step.expected) << step.key;
  }
  EXPECT_EQ(storage.Push().FindTags(kApp, device), (PushTags{{"room", "12"}, {"ward", "4"}}));
  // UnknownDevice covers both a device registered under another app and one that was never
  // registered.
  EXPECT_EQ(storage.Push().SetTag(kOtherApp, device, "ward", "1", 2, kIssued), PushTagChange::UnknownDevice);
  EXPECT_EQ(storage.Push().SetTag(kApp, DeviceId(2), "ward", "1", 2, kIssued), PushTagChange::UnknownDevice);
}

// Queue fixes the recipients when a notification is sent, and each recipient holds its own
// delivery until it acknowledges it. The third argument of Take acknowledges everything up to and
// including that id, and 0 acknowledges nothing.
TEST_P(StorageTest, PushNotificationsReachTheMatchingDevicesOnceUntilAcknowledged) {
  auto opened = Open();
  Storage& storage = *opened;
  const std::string a = NewDevice(storage, kApp, 1), b = NewDevice(storage, kApp, 2),
                    c = NewDevice(storage, kApp, 3), other = NewDevice(storage, kOtherApp, 4);
  // Devices a and b have English and c another language; only a also has ward 3. The device of the
  // other app has English too, to show that it is not reached.
  for (const auto& device : {a, b}) storage.Push().SetTag(kApp, device, "language", "English", 32, kIssued);
  storage.Push().SetTag(kApp, c, "language", "Papiamentu", 32, kIssued);
  storage.Push().SetTag(kApp, a, "ward", "3", 32, kIssued);
  storage.Push().SetTag(kOtherApp, other, "language", "English", 32, kIssued);

  // Sends to the devices of kApp that carry all the given tags and returns how many there are. No
  // tags means every device of the app.
  auto send = [&](PushTags tags, const std::string& body) {
    return storage.Push().Queue(PushSend{kApp, body, R"({"k":1})", std::move(tags), kIssued + 100},
                                         kIssued);
  };
  EXPECT_EQ(storage.Push().LatestId(), 0);
  EXPECT_EQ(send({}, "everyone"), 3u);
  EXPECT_EQ(send({{"language", "English"}}, "English"), 2u);
  // Tags narrow each other: a and b have English, but only a has ward 3 as well.
  EXPECT_EQ(send({{"language", "English"}, {"ward", "3"}}, "ward 3"), 1u);
  const std::int64_t latest = storage.Push().LatestId();
  EXPECT_EQ(send({{"language", "Dutch"}}, "nobody"), 0u);
  EXPECT_EQ(storage.Push().LatestId(), latest) << "a notification for nobody is not stored";
  // The lower bound is exclusive, so latest - 1 leaves just the "ward 3" notification and its
  // single recipient.
  EXPECT_EQ(storage.Push().RecipientsAfter(latest - 1),
            (std::vector<std::pair<std::string, std::string>>{{kApp, a}}));

  // Nothing is acknowledged here, so the same notifications can be taken again below.
  auto forA = storage.Push().Take(kApp, a, 0, kIssued, 50);
  ASSERT_TRUE(forA);
  ASSERT_EQ(forA->size(), 3u);
  EXPECT_EQ((*forA)[0].body, "everyone");
  EXPECT_EQ((*forA)[2].body, "ward 3");
  EXPECT_EQ((*forA)[2].additionalData, R"({"k":1})");
  EXPECT_LT((*forA)[0].id, (*forA)[1].id);
  // The limit of 2 yields the two oldest, so a device that fetches in small portions receives them
  // in order.
  EXPECT_EQ(Ids(*storage.Push().Take(kApp, a, 0, kIssued, 2)), Ids({(*forA)[0], (*forA)[1]}));
  EXPECT_EQ(Ids(storage.Push().Pending(kApp, a, (*forA)[0].id, kIssued, 50)),
            Ids({(*forA)[1], (*forA)[2]}));
  // Acknowledged ones are gone for good; the others stay until they are acknowledged too.
  EXPECT_EQ(Ids(*storage.Push().Take(kApp, a, (*forA)[1].id, kIssued, 50)), Ids({(*forA)[2]}));
  // Acknowledging 0 does not bring the first two back: the previous Take deleted their deliveries
  // and did not merely skip them.
  EXPECT_EQ(Ids(*storage.Push().Take(kApp, a, 0, kIssued, 50)), Ids({(*forA)[2]}));
  // Deliveries are held per device, so what a acknowledged is still waiting for b.
  EXPECT_EQ(storage.Push().Take(kApp, b, 0, kIssued, 50)->size(), 2u);
  EXPECT_EQ(storage.Push().Take(kApp, a, latest, kIssued, 50)->size(), 0u);
  // LatestId is the highest id still stored, not a running counter, so it can go down. Only a was
  // to get "ward 3"; once a acknowledges it the notification goes, and the English one, still
  // pending for b, is the latest again.
  EXPECT_EQ(storage.Push().LatestId(), latest - 1)
      << "the last delivery takes its notification along";
  EXPECT_EQ(storage.Push().Take(kOtherApp, other, 0, kIssued, 50)->size(), 0u);
  // An unknown device gives no result at all, whereas a known device with nothing waiting gives an
  // empty list. Pending makes no such distinction and returns an empty list here.
  EXPECT_FALSE(storage.Push().Take(kOtherApp, a, 0, kIssued, 50)) << "known under its own app only";
  EXPECT_TRUE(storage.Push().Pending(kOtherApp, a, 0, kIssued, 50).empty());
}

TEST_P(StorageTest, ExpiredNotificationsAndForgottenDevicesAreNeverDeliveredAndAreSweptAway) {
  constexpr std::int64_t kDay = 24 * 60 * 60;
  const PushRegistrationLimits limits;
  std::string seen, forgotten;
  {
    auto storage = Open();
    seen = NewDevice(*storage, kApp, 1);
    forgotten = NewDevice(*storage, kApp, 2);
    storage->Push().Queue(PushSend{kApp, "short", "", {}, kIssued + 60}, kIssued);
    // Lives exactly one day. The poll below comes 89 days on with a limit of 0, so it delivers
    // nothing and only updates when the device was last seen; it also leaves this notification in
    // the database for the checks that follow.
    storage->Push().Queue(PushSend{kApp, "long", "", {}, kIssued + kDay}, kIssued);
    // A poll refreshes the device's last-seen time.
    ASSERT_TRUE(storage->Push().Take(kApp, seen, 0, kIssued + 89 * kDay, 0));
  }
  auto storage = Open();
  // At exactly 60 seconds "short" has expired, so the end is exclusive here too. This poll is
  // dated before the one on day 89 and must not set the last-seen time back, or the sweep below
  // would remove the device.
  auto pending = storage->Push().Take(kApp, seen, 0, kIssued + 60, 50);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u) << "past its time to live a notification is not delivered";
  EXPECT_EQ((*pending)[0].body, "long");
  EXPECT_TRUE(storage->Push().Pending(kApp, forgotten, 0, kIssued + kDay, 50).empty());

  const std::int64_t later = kIssued + 91 * kDay;
  // The second argument is the oldest last-seen time that is kept: 91 days less 90 is one day
  // after kIssued. The device seen on day 89 stays, and the one last seen at kIssued goes.
  storage->Push().Sweep(later, later - 90 * kDay, limits);
  EXPECT_FALSE(storage->Push().FindTags(kApp, forgotten)) << "not seen for 90 days";
  EXPECT_TRUE(storage->Push().FindTags(kApp, seen));
  EXPECT_EQ(storage->Push().LatestId(), 0) << "expired notifications are deleted";
  EXPECT_TRUE(storage->Push().RecipientsAfter(0).empty());
}

// SQLite's own cases, on a file opened by its sqlite: URL. They stay out of the suite above
// because what they check exists only there: the bytes of the database file, the secure_delete
// pragma that wipes a sent code from them, and the schema history kept in user_version, whose
// version 1 files only SQLite servers ever wrote.

std::unique_ptr<Storage> OpenSqlite(const std::filesystem::path& file) {
  // Opening also creates or upgrades the schema. A caller that drops the result does all of that
  // and closes the file again in one statement, because the temporary storage is destroyed at its
  // end.
  return OpenStorage("sqlite:" + file.string(), file.parent_path());
}

TEST(SqliteStorageTest, NoTraceOfTheCodeIsLeftOnceItsMailIsSent) {
  TempFolder folder;
  const auto file = folder.Path() / "db.sqlite3";
  {
    // The storage lives in a scope of its own, so it is closed before the raw bytes of the file
    // are read.
    auto storage = OpenSqlite(file);
    auto account = AddAccount(*storage, "hash@orvanta.example");
    ASSERT_EQ(Queue(*storage, account, "987654", kIssued), CodeRequest::Queued);
    auto mail = storage->MailQueue().Lease(kIssued, kIssued + 60);
    ASSERT_TRUE(mail);
    // Shows that the code really was in the stored mail; without this the search of the file at
    // the end would prove nothing.
    EXPECT_NE(mail->message.body.find("987654"), std::string::npos);
    storage->MailQueue().Finish(mail->id);
  }
  std::ifstream raw(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(raw)), {});
  EXPECT_EQ(bytes.find("987654"), std::string::npos);
}

// Version 1 exactly as it shipped.
constexpr const char* kVersion1Schema = R"sql(
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  email TEXT NOT NULL UNIQUE,
  language TEXT NOT NULL,
  first_name TEXT NOT NULL,
  last_name TEXT NOT NULL,
  phone TEXT NOT NULL,
  agree TEXT NOT NULL,
  favorites TEXT NOT NULL DEFAULT '',
  deleted TEXT NOT NULL DEFAULT '',
  bloodgroup TEXT NOT NULL DEFAULT 'Bloodgroup',
  allergies TEXT NOT NULL DEFAULT '',
  creation_date TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE login_codes (
  email TEXT PRIMARY KEY REFERENCES accounts(email) ON DELETE CASCADE,
  salt BLOB NOT NULL,
  hash BLOB NOT NULL,
  expires_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL
);
CREATE TABLE messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  language TEXT NOT NULL,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  picture TEXT NOT NULL
);
CREATE INDEX messages_by_language ON messages(language, id);
CREATE TABLE pharmacies (
  year INTEGER NOT NULL,
  month INTEGER NOT NULL,
  position INTEGER NOT NULL,
  field0 TEXT NOT NULL,
  field1 TEXT NOT NULL,
  field2 TEXT NOT NULL,
  field3 TEXT NOT NULL,
  PRIMARY KEY (year, month, position)
);
CREATE TABLE texts (
  page TEXT NOT NULL,
  language TEXT NOT NULL,
  body TEXT NOT NULL,
  PRIMARY KEY (page, language)
);
CREATE TABLE pictures (
  folder TEXT NOT NULL,
  name TEXT NOT NULL,
  bytes BLOB NOT NULL,
  etag TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (folder, name)
);
PRAGMA user_version=1;
)sql";

TEST(SqliteStorageTest, VersionOneDatabaseKeepsItsContentAndItsPendingCode) {
  const std::string email = "old@orvanta.example";
  // The pending code had two failed attempts before the upgrade.
  struct Case {
    // Added to the two attempts already stored: 2 more make four and leave the fifth for the right
    // code, while 3 more make five and end it.
    int wrongAfterUpgrade;
    CodeCheck expected;
  };
  for (const Case& c : {Case{2, CodeCheck::Accepted}, Case{3, CodeCheck::NoValidCode}}) {
    SCOPED_TRACE(std::to_string(c.wrongAfterUpgrade) + " wrong after the upgrade");
    TempFolder folder;
    const auto file = folder.Path() / "db.sqlite3";
    auto code = SealLoginCode("246810", kIssued);
    // Written straight to the file, past the storage, which would create the current schema. The
    // script ends by setting user_version to 1, and that is what the next open goes by.
    ExecSqlite(file, kVersion1Schema);
    ExecSqlite(file,
         "INSERT INTO accounts (email, language, first_name, last_name, phone, agree, "
         "creation_date, created_at) VALUES ('" +
             email +
             "', 'English', 'Olga', 'Oduber', '5', "
             "'Yes', '2026-01-02', 1);"
             "INSERT INTO messages (language, title, body, picture) "
             "VALUES ('English', 'Kept', 'text', 'message-1');"
             "INSERT INTO login_codes VALUES ('" +
             email + "', x'" + HexOf(code.salt) + "', x'" + HexOf(code.hash) + "', " +
             std::to_string(code.expiresAt) + ", 2);");

    // The upgrade from version 1 happens in this call; everything after it goes through the
    // current storage.
    auto opened = OpenSqlite(file);
    Storage& storage = *opened;
    auto account = storage.Accounts().Find(email);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->firstName, "Olga");
    ASSERT_EQ(storage.Content().ListMessages("English").size(), 1u);
    for (int i = 0; i < c.wrongAfterUpgrade; ++i) {
      EXPECT_EQ(Check(storage, email, "000000"), CodeCheck::Rejected);
    }
    EXPECT_EQ(Check(storage, email, "246810"), c.expected);
    // By now the old code has been used or has run out of attempts, so a new one must work in both
    // cases with a fresh count.
    EXPECT_EQ(Queue(storage, *account, "135790", kIssued + 10), CodeRequest::Queued);
    EXPECT_EQ(Check(storage, email, "135790", kIssued + 10), CodeCheck::Accepted);
  }
}

// A version 5 file: the current schema without the staff tables of version 7 and the code
// bindings and the counts of version 6.
void MakeVersionFive(const std::filesystem::path& file, const std::string& rows) {
  // Creates the file with the current schema and closes it at once; the statements below then take
  // the newer parts away. Whatever a later schema version adds has to be removed here as well, or
  // the file would hold it while claiming to be version 5.
  OpenSqlite(file);
  // The index on code_mails goes before its client column, since SQLite refuses to drop a column
  // that an index uses. The rows come last, so they are inserted into the old layout.
  ExecSqlite(file,
       "DROP TABLE audit_log; DROP TABLE staff_sign_in_failures; DROP TABLE staff_sessions; DROP TABLE staff; "
       "DROP TABLE code_guesses; DROP TABLE registrations; DROP INDEX code_mails_by_client; "
       "ALTER TABLE code_mails DROP COLUMN client; ALTER TABLE login_codes DROP COLUMN binding; "
       "ALTER TABLE accounts DROP COLUMN code_signed_in; PRAGMA user_version=5;" +
           rows);
}

// A version 3 file: version 5 without the push service's tables and the patient sessions.
void MakeVersionThree(const std::filesystem::path& file, const std::string& rows) {
  // Passes no rows on: they belong in the version 3 layout and are inserted only after the last
  // table is dropped.
  MakeVersionFive(file, "");
  ExecSqlite(
      file,
      "DROP TABLE sessions; DROP TABLE push_deliveries; DROP TABLE push_tags; DROP TABLE push_notifications; "
      "DROP TABLE push_devices; DROP TABLE push_registrations; PRAGMA user_version=3;" +
          rows);
}

// A version 2 file: version 3 without the case-folded key, as version 2 shipped it.
void MakeVersionTwo(const std::filesystem::path& file, const std::string& rows) {
  MakeVersionThree(file, "");
  // Again the index is dropped first, because SQLite does not drop a column that is still indexed.
  ExecSqlite(file,
       "DROP INDEX accounts_by_email_key; ALTER TABLE accounts DROP COLUMN email_key; "
       "PRAGMA user_version=2;" +
           rows);
}

// Builds the SQL for one account. Columns are named, so the row fits each of the older layouts
// made above. email_key is left out because version 2 lacks it; tests on later versions fill it
// with an UPDATE. The values are pasted in as they are and must not contain a single quote.
std::string AccountRow(const std::string& email, const std::string& firstName) {
  return "INSERT INTO accounts (email, language, first_name, last_name, phone, agree, creation_date, "
         "created_at) VALUES ('" +
         email + "', 'English', '" + firstName + "', 'Oduber', '5', 'Yes', '2026-01-02', 1);";
}

TEST(SqliteStorageTest, VersionTwoAccountsAreFoundInAnyCaseWithTheirCodesAndPhotos) {
  TempFolder folder;
  const auto file = folder.Path() / "db.sqlite3";
  auto code = SealLoginCode("246810", kIssued);
  // The account, its code and its profile photo all use the address in mixed case, so each must be
  // carried over to the case-folded key for the checks below to find it.
  MakeVersionTwo(file,
                 AccountRow("Olga@Orvanta.example", "Olga") + AccountRow("bo@orvanta.example", "Bo") +
                     "INSERT INTO login_codes (email, salt, hash, expires_at, attempts) VALUES "
                     "('Olga@Orvanta.example', x'" +
                     HexOf(code.salt) + "', x'" + HexOf(code.hash) + "', " + std::to_string(code.expiresAt) +
                     ", 0);"
                     "INSERT INTO pictures VALUES ('profile', 'Olga@Orvanta.example', x'ffd8', 'e1', 1);"
                     "INSERT INTO pictures VALUES ('menu', 'ImageMenu', x'ffd8', 'e2', 1);");
  auto storage = OpenSqlite(file);
  auto olga = storage->Accounts().Find("olga@orvanta.EXAMPLE");
  ASSERT_TRUE(olga);
  EXPECT_EQ(olga->email, "Olga@Orvanta.example");
  EXPECT_EQ(olga->firstName, "Olga");
  ASSERT_TRUE(storage->Accounts().Find("BO@orvanta.example"));
  EXPECT_EQ(storage->Accounts().Count(), 2);
  EXPECT_EQ(Check(*storage, "OLGA@orvanta.example", "246810"), CodeCheck::Accepted);
  // The photo was stored under the address as typed; after the upgrade it is found under the key
  // made from it.
  EXPECT_TRUE(storage->Pictures().Get(PictureFolder::Profile, EmailKey("Olga@Orvanta.example")));
  // Only profile photos are named by address.
  EXPECT_TRUE(storage->Pictures().Get(PictureFolder::Menu, "ImageMenu"));
  // Differs from the stored address only in case, so creating it must fail now that the key
  // decides whether an address is taken.
  Account twin = olga.value();
  twin.email = "OLGA@orvanta.example";
  EXPECT_FALSE(storage->Accounts().Create(twin));
}

TEST(SqliteStorageTest, AddressesThatDifferOnlyInCaseStopTheUpgradeAndAreKept) {
  TempFolder folder;
  const auto file = folder.Path() / "db.sqlite3";
  MakeVersionTwo(file, AccountRow("Ana@orvanta.example", "Ana") + AccountRow("ana@orvanta.example", "Eva") +
                           AccountRow("bo@orvanta.example", "Bo"));
  // Two accounts would end up with the same case-folded key, so opening has to throw. The message
  // must name both addresses, so the staff know what to sort out, and leave out the account that
  // clashes with nobody.
  try {
    OpenSqlite(file);
    ADD_FAILURE() << "the upgrade went ahead";
  } catch (const std::runtime_error& error) {
    std::string what = error.what();
    EXPECT_NE(what.find("Ana@orvanta.example, ana@orvanta.example"), std::string::npos) << what;
    EXPECT_EQ(what.find("bo@"), std::string::npos) << what;
  }
  // Nothing changed: still version 2 with every account; once the staff remove one, it upgrades.
  ExecSqlite(file, "DELETE FROM accounts WHERE first_name = 'Eva'");
  // With one of the pair gone, the same file now upgrades. The count of 2 shows that the failed
  // attempt lost no account.
  auto storage = OpenSqlite(file);
  auto ana = storage->Accounts().Find("ANA@orvanta.example");
  ASSERT_TRUE(ana);
  EXPECT_EQ(ana->firstName, "Ana");
  EXPECT_EQ(storage->Accounts().Count(), 2);
}

TEST(SqliteStorageTest, VersionThreeGainsThePushServiceAndKeepsItsAccounts) {
  TempFolder folder;
  const auto file = folder.Path() / "db.sqlite3";
  // AccountRow leaves email_key unset, so the UPDATE fills it in the way a version 3 file would
  // have it.
  MakeVersionThree(file,
                   AccountRow("bo@orvanta.example", "Bo") + "UPDATE accounts SET email_key = lower(email);");
  auto storage = OpenSqlite(file);
  ASSERT_TRUE(storage->Accounts().Find("Bo@orvanta.example"));
  // Registering, queueing and taking touch the push tables, which the upgrade has just had to
  // create.
  const std::string device = NewDevice(*storage, kApp, 1);
  EXPECT_EQ(storage->Push().Queue(PushSend{kApp, "hello", "", {}, kIssued + 60}, kIssued), 1u);
  EXPECT_EQ(storage->Push().Take(kApp, device, 0, kIssued, 50)->size(), 1u);
}

// Accounts of version 5 have signed in however they did: they keep what they may store. A code
// pending from before has no binding and still signs in from an app that posts none.
TEST(SqliteStorageTest, VersionFiveAccountsCountAsSignedInAndTheirPendingCodesStayUnbound) {
  TempFolder folder;
  const auto file = folder.Path() / "db.sqlite3";
  auto code = SealLoginCode("246810", kIssued);
  MakeVersionFive(file, AccountRow("olga@orvanta.example", "Olga") +
                            "UPDATE accounts SET email_key = lower(email);"
                            "INSERT INTO login_codes (email, salt, hash, expires_at, attempts) VALUES "
                            "('olga@orvanta.example', x'" +
                            HexOf(code.salt) + "', x'" + HexOf(code.hash) + "', " +
                            std::to_string(code.expiresAt) + ", 0);");
  auto storage = OpenSqlite(file);
  auto olga = storage->Accounts().Find("olga@orvanta.example");
  ASSERT_TRUE(olga);
  EXPECT_TRUE(olga->codeSignedIn);
  // Check passes an empty binding, which matches a code stored before bindings existed.
  EXPECT_EQ(Check(*storage, "olga@orvanta.example", "246810"), CodeCheck::Accepted);
  AddAccount(*storage, "new@orvanta.example");
  // The contrast to the upgraded account: one created now has not signed in with a code yet, so
  // the flag starts as false.
  EXPECT_FALSE(storage->Accounts().Find("new@orvanta.example")->codeSignedIn);
}

TEST(SqliteStorageTest, DatabaseOfANewerSchemaIsRefusedAndAnOlderOneIsMigrated) {
  TempFolder folder;
  const auto file = folder.Path() / "db.sqlite3";
  ExecSqlite(file, "PRAGMA user_version=0");  // an empty file: version 0 gets the whole schema
  OpenSqlite(file);
  OpenSqlite(file);  // a file of the current version opens as it is
  // One version ahead of what this server knows. Opening must throw and not work on a layout it
  // cannot judge.
  ExecSqlite(file, "PRAGMA user_version=" + std::to_string(SqliteStorage::kSchemaVersion + 1));
  EXPECT_THROW(OpenSqlite(file), std::runtime_error);
}

// Codes are compared as text, so a number below 100000 must keep its leading zeros to reach six
// digits.
TEST(LoginCodeTest, DrawnCodesAreSixDigitsAndVary) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string code = DrawLoginCode();
    ASSERT_EQ(code.size(), 6u);
    ASSERT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
    seen.insert(code);
  }
  // Random draws may repeat, so the test allows up to four duplicates among 50. With a million
  // possible codes even one is rare, while a generator stuck on a few values would fail.
  EXPECT_GT(seen.size(), 45u);
}

}  // namespace
}  // namespace kivora::server::test
