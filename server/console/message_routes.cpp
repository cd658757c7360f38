// The messages of each language: the list drawn as the app's rows, adding one with its picture,
// editing and removing.
#include "server/console/console_access.hpp"
#include "server/console/console_html.hpp"
#include "server/console/console_pages.hpp"
#include "server/console/uploaded_picture.hpp"
#include "server/picture_cache.hpp"
#include "server/wire_format.hpp"
#include "wire/endpoints.hpp"

#include <charconv>

namespace kivora::server::console {
namespace {

// Serves the editor's pages for messages: one list per language, adding, editing and removing.
// Each post turns its fields into checked values first, changes the storage next, then makes the
// picture cache forget the message's picture, writes the audit line and redirects to the list of
// that message's language. Helpers that build HTML are shared by the list and the edit page, so a
// row and its fields look the same in both. A handler answers a refusal and returns before
// anything is stored.
constexpr std::size_t kTitleMaxBytes = 200;
// Both limits count bytes of the std::string, not letters: in UTF-8 a title of 150 letters “é”
// takes 300 bytes and is over the title's 200.
constexpr std::size_t kTextMaxBytes = 20000;

// Parses a whole positive number or gives nothing. from_chars takes no leading space or plus sign
// and reports overflow as an error, and the end check refuses leftovers: "12" gives 12, while
// "12x" stops at the x and is refused, as are "", "0" and "-3".
std::optional<std::int64_t> MessageIdOf(const std::string& text) {
  std::int64_t id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || id < 1) return std::nullopt;
  return id;
}

// Falls back to English for a missing or unknown language, so a mistyped address still shows a
// list. The result goes into links and hidden fields without Escape, so it must stay limited to
// names that IsContentLanguage accepts or the fixed fallback.
std::string LanguageOf(const std::optional<std::string>& requested) {
  return requested && IsContentLanguage(*requested) ? *requested : "English";
}

// Appends the language as it is, with no URL encoding; callers pass a content language or the
// language of a stored message.
std::string MessagesPage(const std::string& language) { return "/console/messages?language=" + language; }

// The message as the app's inbox draws its row: the picture, the title, the text below it.
std::string Row(const Message& message) {
  return "<div class=\"row\"><img src=\"" + std::string(wire::kMessagePicturesPath) + Escape(message.pictureName) +
         ".jpg\" alt=\"\"><div class=\"text\"><div class=\"title\">" + Escape(message.title) +
         "</div><div class=\"lines\">" + Escape(message.text) + "</div></div></div>";
}

// Draws the fields shared by the add and edit forms. The flag has to match what the receiving
// handler does with an empty picture: adding passes true and its handler refuses, editing passes
// false and its handler keeps the stored one. Title and text are escaped because on the edit page
// they hold stored content.
std::string MessageFields(const std::string& title, const std::string& text, bool pictureRequired) {
  return "<label for=\"title\">Title</label><input type=\"text\" id=\"title\" name=\"title\" required maxlength=\"" +
         std::to_string(kTitleMaxBytes) + "\" value=\"" + Escape(title) +
         "\"><label for=\"text\">Text</label><textarea id=\"text\" name=\"text\" required>" + Escape(text) +
         "</textarea><label for=\"picture\">Picture (JPEG or PNG, at most 2 MiB" +
         std::string(pictureRequired ? "" : "; leave empty to keep the current one") +
         ")</label><input type=\"file\" id=\"picture\" name=\"picture\" accept=\"image/jpeg,image/png\"" +
         (pictureRequired ? " required" : "") + ">";
}

// Why a title and text cannot be published, or nothing.
std::optional<std::string> TextProblem(const std::string& title, const std::string& text) {
  // The checks run in order and the first one that fails is the one reported. They are needed
  // besides the form's own required and maxlength, which bind only a browser that honours them,
  // and maxlength counts UTF-16 units rather than bytes.
  if (title.empty()) return "A message needs a title.";
  if (title.size() > kTitleMaxBytes) return "A title has at most " + std::to_string(kTitleMaxBytes) + " bytes.";
  if (text.empty()) return "A message needs a text.";
  if (text.size() > kTextMaxBytes) return "A text has at most " + std::to_string(kTextMaxBytes) + " bytes.";
  return std::nullopt;
}

// The uploaded picture prepared for the app, or the refusal already answered.
std::optional<Picture> MessagePicture(const MultipartPart& file, HttpResponse& response, const StaffSession& staff,
                                      const std::string& back) {
  // An empty result means that the response is already filled with the 415 page, so the caller
  // must return without answering again or storing anything.
  auto prepared = PrepareUploadedPicture(file.content, kMessagePictureWidth, kMessagePictureHeight);
  if (auto* problem = std::get_if<PictureProblem>(&prepared)) {
    ReplyProblem(response, 415, "Picture refused", problem->reason, &staff, back);
    return std::nullopt;
  }
  return MakePicture(std::move(std::get<std::string>(prepared)));
}

// Builds the whole page in one string: the language links, the form for a new message, then the
// published ones. The form carries the shown language in a hidden field, so a new message lands in
// the list the editor is looking at.
void ListPage(ServerContext& context, const HttpRequest& request, HttpResponse& response, const StaffSession& staff) {
  const std::string language = LanguageOf(QueryValue(request, "language"));
  std::string body = "<nav aria-label=\"Language\"><p>Language: ";
  for (const char* other : kLanguages) {
    // The comparison is by content, since language is a std::string. The current language becomes
    // plain bold text and the others become links.
    body += other == language ? "<strong>" + std::string(other) + "</strong> "
                              : "<a href=\"" + MessagesPage(other) + "\">" + other + "</a> ";
  }
  body += "</p></nav><h2>New message in " + language +
          "</h2><form method=\"post\" action=\"/console/messages/add\" enctype=\"multipart/form-data\">" +
          FormTokenField(staff.formToken) + "<input type=\"hidden\" name=\"language\" value=\"" + language + "\">" +
          MessageFields("", "", true) + "<button type=\"submit\">Publish</button></form><h2>Published in " +
          language + ", newest first</h2>";
  // The rows are drawn in the order the storage returns them; nothing is sorted here, so the
  // heading's “newest first” rests on ListMessages.
  auto messages = context.storage.Content().ListMessages(language);
  if (messages.empty()) body += "<p>None yet.</p>";
  for (const auto& message : messages) {
    // Each message gets its own small remove form with its own token and id, so one button removes
    // one message without any script. The title is repeated in the link and the button so that
    // they can be told apart when read out of context.
    body += "<section aria-label=\"Message " + std::to_string(message.id) + "\">" + Row(message) +
            "<p><a href=\"/console/messages/edit?id=" + std::to_string(message.id) + "\">Edit “" +
            Escape(message.title) +
            "”</a> <form class=\"inline\" method=\"post\" action=\"/console/messages/remove\">" +
            FormTokenField(staff.formToken) + "<input type=\"hidden\" name=\"id\" value=\"" +
            std::to_string(message.id) + "\"><button type=\"submit\" class=\"quiet\">Remove “" +
            Escape(message.title) + "”</button></form></p></section>";
  }
  ReplyPage(response, "Messages", body, &staff);
}

}  // namespace

// Registers the five message routes. The handlers capture context by reference and run later, so
// it must outlive them.
void AddMessageRoutes(Router& router, ServerContext& context) {
  router.Get("/console/messages", StaffPage(context, StaffRole::Editor, [&context](const HttpRequest& request,
                                                                                   HttpResponse& response,
                                                                                   const StaffSession& staff) {
               ListPage(context, request, response, staff);
             }));

  AddStaffUpload(router, context, "/console/messages/add", StaffRole::Editor,
                 [&context](const HttpRequest&, HttpResponse& response, const StaffPost& post) {
                   const std::string language = Field(post, "language");
                   // An unknown language is refused here instead of falling back to English as the
                   // list page does, because a fallback would publish the message to the wrong
                   // readers. It is checked first since the later refusals link back to that
                   // language's list.
                   if (!IsContentLanguage(language)) {
                     return ReplyProblem(response, 400, "Message refused", "Choose English or Papiamentu.",
                                         &post.staff, "/console/messages");
                   }
                   // Title and text are sanitized before TextProblem sees them, so the empty and
                   // length checks apply to exactly what is stored.
                   const std::string title = SanitizeForMessageMarker(Field(post, "title"));
                   const std::string text = SanitizeForMessageMarker(Field(post, "text"));
                   if (auto problem = TextProblem(title, text)) {
                     return ReplyProblem(response, 400, "Message refused", *problem, &post.staff,
                                         MessagesPage(language));
                   }
                   const MultipartPart* file = FilePart(post, "picture");
                   if (!file || file->content.empty()) {
                     return ReplyProblem(response, 400, "Message refused", "A message needs a picture.",
                                         &post.staff, MessagesPage(language));
                   }
                   // The picture is prepared last, after the cheap checks on the text, and still
                   // before AddMessage, so a refused picture leaves no message behind.
                   auto picture = MessagePicture(*file, response, post.staff, MessagesPage(language));
                   if (!picture) return;
                   auto message = context.storage.Content().AddMessage(language, title, text, *picture);
                   // The picture's name is known only from the message that AddMessage returns.
                   // Forgetting it drops whatever the cache may hold under that name, so that the
                   // new picture is the one served.
                   context.pictures.Forget(PictureFolder::Messages, message.pictureName);
                   Audit(context, post.staff, "message added",
                         "#" + std::to_string(message.id) + " (" + language + "): " + title);
                   RedirectTo(response, MessagesPage(language));
                 });

  router.Get("/console/messages/edit",
             StaffPage(context, StaffRole::Editor,
                       [&context](const HttpRequest& request, HttpResponse& response, const StaffSession& staff) {
                         // A missing id becomes an empty text, which MessageIdOf refuses, so a
                         // missing, malformed or unknown id all end in the same 404.
                         auto id = MessageIdOf(QueryValue(request, "id").value_or(""));
                         auto message = id ? context.storage.Content().FindMessage(*id) : std::nullopt;
                         if (!message) {
                           return ReplyProblem(response, 404, "No such message",
                                               "That message does not exist (any more).", &staff,
                                               "/console/messages");
                         }
                         std::string body = "<h2>As the app shows it now</h2>" + Row(*message) +
                                            "<h2>Change it</h2><form method=\"post\" action=\"/console/messages/edit\" "
                                            "enctype=\"multipart/form-data\">" +
                                            FormTokenField(staff.formToken) +
                                            "<input type=\"hidden\" name=\"id\" value=\"" +
                                            std::to_string(message->id) + "\">" +
                                            MessageFields(message->title, message->text, false) +
                                            "<button type=\"submit\">Save</button></form><p><a href=\"" +
                                            MessagesPage(message->language) + "\">Back to the messages</a></p>";
                         ReplyPage(response, "Edit message " + std::to_string(message->id) + " (" +
                                                 message->language + ")",
                                   body, &staff);
                       }));

  AddStaffUpload(router, context, "/console/messages/edit", StaffRole::Editor,
                 [&context](const HttpRequest&, HttpResponse& response, const StaffPost& post) {
                   auto id = MessageIdOf(Field(post, "id"));
                   // The message is read before the change because its language, its picture name
                   // and its id are needed for the links, the cache and the audit line below.
                   auto message = id ? context.storage.Content().FindMessage(*id) : std::nullopt;
                   if (!message) {
                     return ReplyProblem(response, 404, "No such message", "That message does not exist (any more).",
                                         &post.staff, "/console/messages");
                   }
                   const std::string back = "/console/messages/edit?id=" + std::to_string(message->id);
                   const std::string title = SanitizeForMessageMarker(Field(post, "title"));
                   const std::string text = SanitizeForMessageMarker(Field(post, "text"));
                   if (auto problem = TextProblem(title, text)) {
                     return ReplyProblem(response, 400, "Message refused", *problem, &post.staff, back);
                   }
                   // Stays empty when no file was chosen, which means that the current picture is
                   // kept; a chosen file that is refused ends the request instead.
                   std::optional<Picture> picture;
                   if (const MultipartPart* file = FilePart(post, "picture"); file && !file->content.empty()) {
                     picture = MessagePicture(*file, response, post.staff, back);
                     if (!picture) return;
                   }
                   // A null pointer tells UpdateMessage that there is no new picture. The pointer
                   // otherwise refers to the local optional, which lives until the handler ends. A
                   // false result covers a message that was removed between the lookup above and
                   // this call, for example by another editor.
                   if (!context.storage.Content().UpdateMessage(message->id, title, text,
                                                                picture ? &*picture : nullptr)) {
                     return ReplyProblem(response, 404, "No such message", "That message was removed meanwhile.",
                                         &post.staff, "/console/messages");
                   }
                   // Runs for a change of text alone too; the cost is at most one picture to load
                   // again.
                   context.pictures.Forget(PictureFolder::Messages, message->pictureName);
                   Audit(context, post.staff, "message changed",
                         "#" + std::to_string(message->id) + " (" + message->language + "): " + title +
                             (picture ? ", new picture" : ""));
                   RedirectTo(response, MessagesPage(message->language));
                 });

  router.Post("/console/messages/remove",
              StaffForm(context, StaffRole::Editor,
                        [&context](const HttpRequest&, HttpResponse& response, const StaffPost& post) {
                          auto id = MessageIdOf(Field(post, "id"));
                          auto message = id ? context.storage.Content().FindMessage(*id) : std::nullopt;
                          // The order matters: the lookup keeps a copy of the language, title and
                          // picture name, which are used after the message is gone. RemoveMessage
                          // runs only when the lookup found something, and its false result turns
                          // a second removal of the same message into a 404 without a second audit
                          // line.
                          if (!message || !context.storage.Content().RemoveMessage(message->id)) {
                            return ReplyProblem(response, 404, "No such message",
                                                "That message does not exist (any more).", &post.staff,
                                                "/console/messages");
                          }
                          context.pictures.Forget(PictureFolder::Messages, message->pictureName);
                          Audit(context, post.staff, "message removed",
                                "#" + std::to_string(message->id) + " (" + message->language + "): " +
                                    message->title);
                          RedirectTo(response, MessagesPage(message->language));
                        }));
}

}  // namespace kivora::server::console
