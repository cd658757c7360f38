// The picture of the app's main menu.
#include "server/console/console_access.hpp"
#include "server/console/console_html.hpp"
#include "server/console/console_pages.hpp"
#include "server/console/uploaded_picture.hpp"
#include "server/picture_cache.hpp"
#include "server/picture_names.hpp"
#include "wire/endpoints.hpp"

namespace kivora::server::console {

// Registers two handlers on one path: a GET that draws the current menu picture with an upload
// form, and a POST that swaps it. The POST runs the upload through PrepareUploadedPicture, puts
// the result in the picture cache under one fixed name, audits, and redirects to the GET page. A
// refusal returns early, so the stored picture changes only after the preparation has succeeded.
// The POST handler holds a reference to context, which must outlive the router's use of it.
void AddMenuPictureRoutes(Router& router, ServerContext& context) {
  router.Get("/console/menu-picture",
             StaffPage(context, StaffRole::Editor, [](const HttpRequest&, HttpResponse& response,
                                                      const StaffSession& staff) {
               const std::string body =
                   "<p>The app shows it at the top of its main menu.</p><img class=\"menu\" src=\"" +
                   std::string(wire::kMenuPicturesPath) + kMenuPictureName +
                   ".jpg\" alt=\"The menu picture now\">"
                   "<form method=\"post\" action=\"/console/menu-picture\" enctype=\"multipart/form-data\">" +
                   FormTokenField(staff.formToken) +
                   "<label for=\"picture\">New menu picture (JPEG or PNG of at most 2 MiB; it is cut to " +
                   std::to_string(kMenuPictureWidth) + " × " + std::to_string(kMenuPictureHeight) +
                   " pixels around its middle)</label><input type=\"file\" id=\"picture\" name=\"picture\" "
                   "accept=\"image/jpeg,image/png\" required><button type=\"submit\">Replace</button></form>";
               ReplyPage(response, "Menu picture", body, &staff);
             }));

  AddStaffUpload(router, context, "/console/menu-picture", StaffRole::Editor,
                 [&context](const HttpRequest&, HttpResponse& response, const StaffPost& post) {
                   const MultipartPart* file = FilePart(post, "picture");
                   // A browser that submits a file field with nothing chosen still sends the part,
                   // with empty content, so a missing part and an empty one get the same answer.
                   if (!file || file->content.empty()) {
                     return ReplyProblem(response, 400, "Picture refused", "Choose a picture.", &post.staff,
                                         "/console/menu-picture");
                   }
                   // The result holds either the prepared bytes as a string or a PictureProblem.
                   // The problem has to be ruled out first, because std::get for the string below
                   // would throw if the other one were held.
                   auto prepared = PrepareUploadedPicture(file->content, kMenuPictureWidth, kMenuPictureHeight);
                   if (auto* problem = std::get_if<PictureProblem>(&prepared)) {
                     return ReplyProblem(response, 415, "Picture refused", problem->reason, &post.staff,
                                         "/console/menu-picture");
                   }
                   context.pictures.Put(PictureFolder::Menu, kMenuPictureName,
                                        MakePicture(std::move(std::get<std::string>(prepared))));
                   Audit(context, post.staff, "menu picture set", file->fileName);
                   RedirectTo(response, "/console/menu-picture");
                 });
}

}  // namespace kivora::server::console
