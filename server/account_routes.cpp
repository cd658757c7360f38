#include "server/login_codes.hpp"
#include "server/mail_address.hpp"
#include "server/patient_sessions.hpp"
#include "server/picture_names.hpp"
#include "server/route_helpers.hpp"
#include "server/routes.hpp"
#include "server/wire_format.hpp"
#include "wire/endpoints.hpp"
#include "wire/form_fields.hpp"
#include "wire/session.hpp"

namespace kivora::server {
namespace {

// Reply texts the app compares whole.
constexpr const char* kEmailExists = "The email already exist!";
constexpr const char* kEmailSent = "Email sent";
constexpr const char* kEmailUnknown = "Email don't exist!";
constexpr const char* kCodeCorrect = "Correct!";
constexpr const char* kCodeWrong = "Don't correct!";
constexpr const char* kSaved = "Edicion Exitosa";
constexpr const char* kTooMany = "Too many requests";

// The app takes any reply but the already-registered text as success.
constexpr const char* kRegistered = "User registered";

std::string ProfileRecord(const Account& account) {
  std::string id = std::to_string(account.id);
  std::vector<std::string> fields = {id,
                                     account.language,
                                     account.firstName,
                                     account.lastName,
                                     account.phone,
                                     account.email,
                                     account.agree,
                                     account.favorites,
                                     account.deleted,
                                     account.bloodgroup,
                                     account.allergies};
  std::string out;
  for (auto& field : fields) {
    // Values are sanitised when written; this keeps the record whole even for rows written
    // by other tools.
    out += SanitizeForFieldMarker(field);
    out += kFieldMarker;
  }
  return out;
}

void Register(ServerContext& context, const HttpRequest& request, HttpResponse& response) {
  auto form = ReadForm(request, response);
  if (!form) return;
  auto email = form->Get(wire::kEmailField);
  // Register has no "not found" answer and takes any 200 reply as success, so a request
  // without an address is refused with a status the app treats as a failure.
  if (!email || email->empty())
    return ReplyText(response, std::string("Missing field ") + wire::kEmailField, 400);
  if (!IsAcceptableEmail(*email) || !IsPlainMailbox(*email))
    return ReplyText(response, "Invalid e-mail address", 400);

  Account account;
  account.email = *email;
  account.language = SanitizeForFieldMarker(form->Get(wire::kLanguageField).value_or(""));
  account.firstName = SanitizeForFieldMarker(form->Get(wire::kFirstNameField).value_or(""));
  account.lastName = SanitizeForFieldMarker(form->Get(wire::kLastNameField).value_or(""));
  account.phone = SanitizeForFieldMarker(form->Get(wire::kPhoneField).value_or(""));
  account.agree = SanitizeForFieldMarker(form->Get(wire::kAgreeField).value_or(""));
  account.creationDate = SanitizeForFieldMarker(form->Get(wire::kCreationDate).value_or(""));
  switch (context.storage.Accounts().Register(account, request.clientAddress, context.now(),
                                               context.settings.registrations)) {
    case AccountRegistration::Created:
      break;
    case AccountRegistration::Exists:
      return ReplyText(response, kEmailExists);
    case AccountRegistration::ClientLimited:
    case AccountRegistration::TotalLimited:
      return ReplyText(response, kTooMany, 429);
  }
  // The device that registered is signed in.
  StartSession(context, account.email, response);
  ReplyText(response, kRegistered);
}

void GetProfile(ServerContext& context, const HttpRequest& request, HttpResponse& response) {
  auto form = ReadForm(request, response);
  if (!form) return;
  auto email = form->Get(wire::kIdEmail);
  if (!AuthorizePatient(context, request, email.value_or(""), response)) return;
  auto account = email ? context.storage.Accounts().Find(*email) : std::nullopt;
  // An unknown address gets an empty record.
  ReplyText(response, account ? ProfileRecord(*account) : "");
}

void UpdateProfile(ServerContext& context, const HttpRequest& request, HttpResponse& response) {
  auto form = ReadForm(request, response);
  if (!form) return;
  auto email = form->Get(wire::kEmailField);
  if (!AuthorizePatient(context, request, email.value_or(""), response)) return;
  if (!email) return ReplyText(response, kEmailUnknown);
  ProfileEdit edit;
  const std::pair<const char*, std::string*> fields[] = {{wire::kLanguageField, &edit.language},
                                                         {wire::kPhoneField, &edit.phone},
                                                         {wire::kBloodgroupField, &edit.bloodgroup},
                                                         {wire::kAllergiesField, &edit.allergies}};
  for (auto [name, target] : fields) {
    auto value = form->Get(name);
    if (!value) return ReplyText(response, std::string("Missing field ") + name);
    *target = SanitizeForFieldMarker(*value);
  }
  if (!context.storage.Accounts().UpdateProfile(*email, edit)) return ReplyText(response, kEmailUnknown);
  ReplyText(response, kSaved);
}

void UpdateList(ServerContext& context, const HttpRequest& request, HttpResponse& response, IdList list,
                const char* fieldName) {
  auto form = ReadForm(request, response);
  if (!form) return;
  auto email = form->Get(wire::kIdEmail);
  if (!AuthorizePatient(context, request, email.value_or(""), response)) return;
  if (!email) return ReplyText(response, kEmailUnknown);
  auto value = form->Get(fieldName);
  if (!value) return ReplyText(response, std::string("Missing field ") + fieldName);
  if (!context.storage.Accounts().UpdateIdList(*email, list, SanitizeForFieldMarker(*value))) {
    return ReplyText(response, kEmailUnknown);
  }
  ReplyText(response, kSaved);
}

MailMessage CodeMail(const ServerContext& context, const Account& account, const std::string& code) {
  MailMessage mail;
  mail.from = context.settings.mailFrom;
  mail.to = account.email;
  mail.subject = "Your Orvanta sign-in code";
  mail.body = "Hello,\n\nyour code to sign in to the Orvanta app is:\n\n    " + code +
              "\n\nIt is valid for 10 minutes. If you did not ask for it, ignore this mail.\n\n"
              "Orvanta Laboratory\n";
  return mail;
}

void SendCode(ServerContext& context, const HttpRequest& request, HttpResponse& response) {
  auto form = ReadForm(request, response);
  if (!form) return;
  // The posted "Code" is ignored: a code the client chose would let anyone sign in as anyone.
  auto email = form->Get(wire::kEmail);
  // No code is mailed to an address a relay could read as anything but one mailbox, even one stored before.
  auto account = email && IsPlainMailbox(*email) ? context.storage.Accounts().Find(*email) : std::nullopt;
  const std::int64_t now = context.now();
  const CodeMailLimits& limits = context.settings.codeMail;
  if (!account) {
    // Counted too, so that a client cannot probe addresses without limit.
    if (!context.storage.LoginCodes().CountRequest(request.clientAddress, now, limits)) {
      return ReplyText(response, kTooMany, 429);
    }
    return ReplyText(response, kEmailUnknown);
  }

  // An app that keeps a binding gets one, or keeps the one it holds, so that its codes sign in on
  // it alone. An older app posts none, and its codes are bound to nothing.
  const auto offered = form->Get(wire::kSignInBindingField);
  const bool offeredBinding = offered && IsCodeBinding(*offered);
  const std::string binding = !offered ? "" : offeredBinding ? *offered : DrawCodeBinding();

  std::string code = DrawLoginCode();
  LoginCode sealed = SealLoginCode(code, now);
  sealed.binding = CodeBindingHash(binding);
  // The code, the counts and the mail are committed together: "Email sent" means the mail is
  // safely queued, and the sender thread takes it from there.
  switch (context.storage.LoginCodes().Queue(*account, sealed, CodeMail(context, *account, code),
                                             request.clientAddress, now, limits)) {
    case CodeRequest::Queued:
      if (context.mailQueued) context.mailQueued();
      if (!binding.empty()) response.SetHeader(wire::kSignInBindingHeader, binding);
      return ReplyText(response, kEmailSent);
    case CodeRequest::Repeat:
      // The code this client asked for a moment ago is on its way; a second one would only crowd
      // it. A binding the app holds already stays the one to check with.
      if (offeredBinding) response.SetHeader(wire::kSignInBindingHeader, binding);
      return ReplyText(response, kEmailSent);
    case CodeRequest::AddressLimited:
    case CodeRequest::ClientLimited:
      return ReplyText(response, kTooMany, 429);
  }
}

void CheckCode(ServerContext& context, const HttpRequest& request, HttpResponse& response) {
  auto form = ReadForm(request, response);
  if (!form) return;
  auto code = form->Get(wire::kCode);
  auto email = form->Get(wire::kEmail);
  if (!code || !email) return ReplyText(response, kCodeWrong);
  // Without a binding (an older app, or a value this server never handed out) only the codes
  // asked for without one are tried.
  const std::string binding = form->Get(wire::kSignInBindingField).value_or("");
  auto result = context.storage.LoginCodes().Check(
      *email, CodeBindingHash(IsCodeBinding(binding) ? binding : ""), request.clientAddress, context.now(),
      kLoginCodeMaxAttempts, context.settings.codeMail,
      [&](const LoginCode& stored) { return LoginCodeMatches(stored, *code); });
  if (result == CodeCheck::ClientLimited) return ReplyText(response, kTooMany, 429);
  if (result != CodeCheck::Accepted) return ReplyText(response, kCodeWrong);
  // Each sign-in is a session of its own, so a second device does not end the first one's.
  StartSession(context, *email, response);
  ReplyText(response, kCodeCorrect);
}

}  // namespace

void AddAccountRoutes(Router& router, ServerContext& context) {
  using Handler = void (*)(ServerContext&, const HttpRequest&, HttpResponse&);
  auto route = [&](const char* path, Handler handler) {
    router.Post(path, [&context, handler](const HttpRequest& request, HttpResponse& response) {
      handler(context, request, response);
    });
  };
  route(wire::kRegisterPath, Register);
  route(wire::kGetProfilePath, GetProfile);
  route(wire::kUpdateProfilePath, UpdateProfile);
  route(wire::kSendCodePath, SendCode);
  route(wire::kCheckCodePath, CheckCode);
  router.Post(wire::kUpdateFavoritesPath, [&context](const HttpRequest& request, HttpResponse& response) {
    UpdateList(context, request, response, IdList::Favorites, wire::kNewFavorites);
  });
  router.Post(wire::kUpdateDeletePath, [&context](const HttpRequest& request, HttpResponse& response) {
    UpdateList(context, request, response, IdList::Deleted, wire::kNewDelete);
  });
}

}  // namespace kivora::server
