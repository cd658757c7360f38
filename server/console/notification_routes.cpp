// Sending a notification to every patient's device or to those of one language, after a page
// that says how many devices it will reach.
#include "server/console/console_access.hpp"
#include "server/console/console_html.hpp"
#include "server/console/console_pages.hpp"
#include "server/push_format.hpp"

namespace kivora::server::console {
namespace {

// The tag under which the app files its device's language ("English" or "Papiamentu").
constexpr const char* kLanguageTagKey = "languageTagName";
// 24 × 60 × 60 = 86400 seconds. The compose page promises delivery “within a day”, so its wording
// has to change along with this.
constexpr std::int64_t kNotificationTtlSeconds = 24 * 60 * 60;

// Turns the audience into the filter used both for counting and for sending. "all" gives no tags,
// hence no restriction; "Papiamentu" gives the single tag languageTagName = Papiamentu. Anything
// other than "all" is taken for a language, so IsAudience must have accepted the value first.
PushTags TagsFor(const std::string& audience) {
  if (audience == "all") return {};
  return {{kLanguageTagKey, audience}};
}

// Worded to fit in the middle of a sentence, as in “to every device (3 devices)” in the audit
// line.
std::string AudienceName(const std::string& audience) {
  return audience == "all" ? "every device" : "the devices set to " + audience;
}

bool IsAudience(const std::string& audience) { return audience == "all" || IsContentLanguage(audience); }

// Draws the form both for a fresh start and after a refusal, when it gets the posted text and
// audience back so that the editor need not type them again. An audience that matches none of the
// choices leaves every button unticked.
std::string ComposeForm(const StaffSession& staff, const std::string& text, const std::string& audience) {
  std::string body = "<form method=\"post\" action=\"/console/notification/confirm\">" +
                     FormTokenField(staff.formToken) +
                     "<label for=\"body\">Text of the notification</label><textarea id=\"body\" name=\"body\" "
                     "required maxlength=\"2048\">" +
                     Escape(text) + "</textarea><fieldset><legend>Send it to</legend>";
  // The first of each pair is the posted value. It has to be one that IsAudience accepts, and for
  // a language it is also the tag value that devices are matched by; the second is only the label.
  const std::pair<const char*, const char*> choices[] = {
      {"all", "All patients"}, {"English", "Patients who read English"}, {"Papiamentu", "Patients who read Papiamentu"}};
  for (const auto& [value, label] : choices) {
    const std::string id = std::string("audience-") + value;
    body += "<div><input type=\"radio\" id=\"" + id + "\" name=\"audience\" value=\"" + value + "\"" +
            (audience == value ? " checked" : "") + "><label for=\"" + id + "\" class=\"inline\">" + label +
            "</label></div>";
  }
  body += "</fieldset><button type=\"submit\">Continue</button></form>";
  return body;
}

// Adds up the counts of the configured app ids, the same ones the send handler loops over. With no
// app id configured the sum is 0.
std::size_t Recipients(ServerContext& context, const PushTags& tags) {
  std::size_t devices = 0;
  for (const auto& appId : context.settings.push.appIds) devices += context.storage.Push().CountRecipients(appId, tags);
  return devices;
}

// The text and audience of a post, or the refusal already answered.
bool ReadNotification(const StaffPost& post, HttpResponse& response, std::string& text, std::string& audience) {
  // Both values are filled in before any check, since the refusal page shows them again. The
  // caller must return when this gives false, because the 400 page is already in the response.
  text = Field(post, "body");
  audience = Field(post, "audience");
  std::string problem;
  if (auto bodyProblem = PushBodyProblem(text)) problem = "The text: " + *bodyProblem + ".";
  // Overwrites a problem with the text, so when both are wrong the editor first reads about the
  // audience, and about the text after the next try.
  if (!IsAudience(audience)) problem = "Choose who receives it.";
  if (problem.empty()) return true;
  ReplyPage(response, "Send a notification",
            "<p class=\"problem\" role=\"alert\">" + Escape(problem) + "</p>" + ComposeForm(post.staff, text, audience),
            &post.staff, 400);
  return false;
}

}  // namespace

void AddNotificationRoutes(Router& router, ServerContext& context) {
  router.Get("/console/notification",
             StaffPage(context, StaffRole::Editor, [](const HttpRequest&, HttpResponse& response,
                                                      const StaffSession& staff) {
               ReplyPage(response, "Send a notification",
                         "<p>Patients' devices show it at once, or when they next come online within a day.</p>" +
                             ComposeForm(staff, "", "all"),
                         &staff);
             }));

  // This step queues nothing. It counts the devices and hands text and audience on in hidden
  // fields, so the send request carries all it needs and the server keeps no draft between the
  // two.
  router.Post("/console/notification/confirm",
              StaffForm(context, StaffRole::Editor,
                        [&context](const HttpRequest&, HttpResponse& response, const StaffPost& post) {
                          std::string text, audience;
                          if (!ReadNotification(post, response, text, audience)) return;
                          // A count for this moment only. Devices may come or go before the editor
                          // confirms, so the send handler reports its own total.
                          const std::size_t devices = Recipients(context, TagsFor(audience));
                          std::string body = "<p class=\"notice\" role=\"status\">This notification will reach <strong>" +
                                             std::to_string(devices) + (devices == 1 ? " device" : " devices") +
                                             "</strong> (" + Escape(AudienceName(audience)) +
                                             ").</p><div class=\"lines\">" + Escape(text) +
                                             "</div><form method=\"post\" action=\"/console/notification/send\">" +
                                             FormTokenField(post.staff.formToken) +
                                             "<input type=\"hidden\" name=\"body\" value=\"" + Escape(text) +
                                             "\"><input type=\"hidden\" name=\"audience\" value=\"" +
                                             Escape(audience) + "\"><button type=\"submit\">Send to " +
                                             std::to_string(devices) + (devices == 1 ? " device" : " devices") +
                                             "</button></form><p><a href=\"/console/notification\">Cancel</a></p>";
                          ReplyPage(response, "Confirm the notification", body, &post.staff);
                        }));

  router.Post("/console/notification/send",
              StaffForm(context, StaffRole::Editor,
                        [&context](const HttpRequest&, HttpResponse& response, const StaffPost& post) {
                          std::string text, audience;
                          // The same checks run again, because the hidden fields come back from
                          // the browser and a post can reach this route without the confirm page.
                          if (!ReadNotification(post, response, text, audience)) return;
                          PushSend send;
                          send.body = text;
                          send.tags = TagsFor(audience);
                          // An absolute time, not a duration: a send at second 1000 would expire
                          // at 87400.
                          send.expiresAt = context.now() + kNotificationTtlSeconds;
                          std::size_t devices = 0;
                          // One PushSend is reused and only its app id changes, so text, tags and
                          // expiry are the same for each app. Queue's results add up to the number
                          // of devices reported below.
                          for (const auto& appId : context.settings.push.appIds) {
                            send.appId = appId;
                            devices += context.storage.Push().Queue(send, context.now());
                          }
                          // Written after the loop, because the line records the total that was
                          // really queued, along with the full text.
                          Audit(context, post.staff, "notification sent",
                                "to " + AudienceName(audience) + " (" + std::to_string(devices) +
                                    (devices == 1 ? " device): " : " devices): ") + text);
                          ReplyPage(response, "Notification sent",
                                    "<p class=\"notice\" role=\"status\">Sent to " + std::to_string(devices) +
                                        (devices == 1 ? " device" : " devices") +
                                        ".</p><p><a href=\"/console/notification\">Send another</a></p>",
                                    &post.staff);
                        }));
}

}  // namespace kivora::server::console
