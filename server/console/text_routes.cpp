// The general information and privacy texts of both languages, with a preview of the lines
// the app shows.
#include "server/console/console_access.hpp"
#include "server/console/console_html.hpp"
#include "server/console/console_pages.hpp"

namespace kivora::server::console {
namespace {

// As `admin set-text`: the app shows the page whole, as UTF-8 text, from one reply.
constexpr std::size_t kTextPageMaxBytes = 64 * 1024;

// Both routes go through this lookup, so a page name that comes from outside is known only if it
// is spelled exactly like one of the two here. An empty result stands for an unknown name, and
// callers must test for it before they take the value.
std::optional<TextPage> PageOf(const std::string& name) {
  if (name == "general") return TextPage::GeneralInfo;
  if (name == "privacy") return TextPage::Privacy;
  return std::nullopt;
}

std::string Title(TextPage page) { return page == TextPage::GeneralInfo ? "General information" : "Privacy"; }

// The values go into the query as they are, without URL encoding. That works because callers pass
// names that PageOf and IsContentLanguage have accepted, or entries of the list of languages. A
// new name with a space or an ampersand would need encoding here.
std::string PageLink(const std::string& page, const std::string& language) {
  return "/console/texts?page=" + page + "&language=" + language;
}

// Gives the sentence to show the editor, or nothing when the text can be stored. The size is
// tested first, so an oversized text is refused without being scanned. It counts bytes, not
// characters: an "ñ" in UTF-8 takes two.
std::optional<std::string> TextProblem(std::string_view text) {
  if (text.size() > kTextPageMaxBytes) {
    return "A text page has at most " + std::to_string(kTextPageMaxBytes) + " bytes, not " +
           std::to_string(text.size()) + ".";
  }
  if (!IsValidUtf8(text)) return std::string("The text is not UTF-8.");
  // A NUL byte is valid UTF-8, so the test above lets it pass and it needs one of its own.
  if (text.find('\0') != std::string_view::npos) return std::string("The text holds a NUL character.");
  return std::nullopt;
}

// Browsers send a textarea's line breaks as CR LF; the app's texts break at LF.
std::string WithAppLineBreaks(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops a CR only when an LF follows: "a\r\nb" becomes "a\nb", while a lone CR stays. The
    // bounds test keeps a CR at the very end from looking past the text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// Builds the whole editor for the GET route, the preview and a refused post alike. `pageName` must
// be a name PageOf knows, since the result is dereferenced unchecked, and it is written into the
// markup unescaped together with `language`. Both routes therefore check the two before calling.
// `text` and `note` are free text and pass through Escape.
void EditPage(HttpResponse& response, const StaffSession& staff, const std::string& pageName,
              const std::string& language, const std::string& text, const std::string& note, int status = 200) {
  const TextPage page = *PageOf(pageName);
  std::string body = "<nav aria-label=\"Texts\"><ul>";
  for (const char* name : {"general", "privacy"}) {
    for (const char* other : kLanguages) {
      const bool here = name == pageName && other == language;
      const std::string label = Title(*PageOf(name)) + " in " + other;
      body += "<li>" + (here ? "<strong>" + label + "</strong>" : "<a href=\"" + PageLink(name, other) + "\">" + label + "</a>") +
              "</li>";
    }
  }
  body += "</ul></nav>";
  if (!note.empty()) {
    // The status also picks the look of the note: 200 shows it as a notice, anything else as a
    // problem that screen readers announce at once.
    body += std::string(status == 200 ? "<p class=\"notice\" role=\"status\">" : "<p class=\"problem\" role=\"alert\">") +
            Escape(note) + "</p>";
  }
  // The hidden fields carry the page and language back, so the post applies to the text that was
  // opened. The two buttons share the name "action", and the one pressed decides its value.
  body += "<form method=\"post\" action=\"/console/texts\" enctype=\"multipart/form-data\">" +
          FormTokenField(staff.formToken) + "<input type=\"hidden\" name=\"page\" value=\"" + pageName +
          "\"><input type=\"hidden\" name=\"language\" value=\"" + language + "\"><label for=\"text\">" +
          Title(page) + " in " + language + "</label><textarea id=\"text\" name=\"text\" rows=\"16\">" + Escape(text) +
          "</textarea><button type=\"submit\" name=\"action\" value=\"preview\" class=\"quiet\">Preview</button> "
          "<button type=\"submit\" name=\"action\" value=\"save\">Save</button></form>"
          "<h2>Preview: the lines as the app shows them</h2><div class=\"lines\">" +
          Escape(text) + "</div>";
  ReplyPage(response, "Texts", body, &staff, status);
}

}  // namespace

void AddTextRoutes(Router& router, ServerContext& context) {
  router.Get("/console/texts",
             StaffPage(context, StaffRole::Editor,
                       [&context](const HttpRequest& request, HttpResponse& response, const StaffSession& staff) {
                         std::string page = QueryValue(request, "page").value_or("general");
                         std::string language = QueryValue(request, "language").value_or("English");
                         // A missing or unknown choice in the link falls back to a default instead
                         // of an error. This has to come before the lookup below, which
                         // dereferences PageOf.
                         if (!PageOf(page)) page = "general";
                         if (!IsContentLanguage(language)) language = "English";
                         auto text = context.storage.Content().GetText(*PageOf(page), language);
                         EditPage(response, staff, page, language, text.value_or(""), "");
                       }));

  AddStaffUpload(router, context, "/console/texts", StaffRole::Editor,
                 [&context](const HttpRequest&, HttpResponse& response, const StaffPost& post) {
                   const std::string pageName = Field(post, "page");
                   const std::string language = Field(post, "language");
                   auto page = PageOf(pageName);
                   // Unlike the GET route, a post with an unknown page or language is refused:
                   // falling back to a default here would overwrite a text the editor did not
                   // choose.
                   if (!page || !IsContentLanguage(language)) {
                     return ReplyProblem(response, 400, "Text refused", "Choose a page and a language.", &post.staff,
                                         "/console/texts");
                   }
                   // Converted before the check, so the size limit counts what would be stored: a
                   // line break takes one byte, not the two the browser sent.
                   const std::string text = WithAppLineBreaks(Field(post, "text"));
                   if (auto problem = TextProblem(text)) {
                     // The refused text goes back into the form, so the editor can correct it
                     // without typing it again.
                     return EditPage(response, post.staff, pageName, language, text, *problem, 400);
                   }
                   if (Field(post, "action") == "preview") {
                     return EditPage(response, post.staff, pageName, language, text,
                                     "Not saved yet: this is a preview.");
                   }
                   // Stored first and audited second: if storing throws, no entry claims a change
                   // that did not happen.
                   context.storage.Content().SetText(*page, language, text);
                   Audit(context, post.staff, "text set",
                         Title(*page) + " in " + language + " (" + std::to_string(text.size()) + " bytes)");
                   // Answering with a redirect means that reloading the page fetches the stored
                   // text instead of sending the form again.
                   RedirectTo(response, PageLink(pageName, language));
                 });
}

}  // namespace kivora::server::console
