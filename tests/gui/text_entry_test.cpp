// Typing into a field of the real window: SDL events go through Dear ImGui's SDL backend into the
// renderer, on a virtual display of the test's own, and the field's text is read back. A field
// becomes ImGui's active item only a frame or two after the click that focuses it; what is typed
// in between belongs to the field all the same.

#include <string>

#include "window_fixture.hpp"

namespace kivora::frontends {
namespace {

class TextEntryTest : public WindowFixture {
 protected:
  void SetUp() override {
    Open(R"({"root":{"name":"Root","stack":{"direction":"vertical"},"children":[
      {"name":"First","input":{},"size":{"height":52}},
      {"name":"Second","input":{},"size":{"height":52}}]}})",
         "text-entry.layout.json");
  }

  // A press and a release of the left button in the middle of the field, queued together as a
  // quick click arrives.
  void QueueClick(const std::string& field) {
    const PlacedNode* node = Placed(field);
    ASSERT_NE(node, nullptr) << field << " is not drawn";
    int x = static_cast<int>(node->rect.x + node->rect.w / 2),
        y = static_cast<int>(node->rect.y + node->rect.h / 2);
    PointAt(x, y);
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) Push(LeftButton(type, x, y));
  }
  std::string Text(const std::string& field) { return runtime.Resolve(field)->input->text; }
};

TEST_F(TextEntryTest, EveryCharacterTypedAfterTheClickReachesTheField) {
  // Frames between the click and the first character: none (typed with the click), the release
  // frame, the frame that activates the field, and a field that is long active.
  for (int gap : {0, 1, 2, 6}) {
    SCOPED_TRACE("frames between the click and the first character: " + std::to_string(gap));
    runtime.Resolve("First")->input->text.clear();
    runtime.Resolve("Second")->input->text.clear();
    QueueClick("First");
    Frames(gap);
    for (const char* c : {"A", "n", "a"}) {
      QueueText(c);
      Frames(1);
    }
    Frames(3);
    EXPECT_EQ(Text("First"), "Ana");
    // A click on another field moves the typing there, its first character too.
    QueueClick("Second");
    QueueText("B");
    QueueText("o");
    Frames(4);
    EXPECT_EQ(Text("Second"), "Bo");
    EXPECT_EQ(Text("First"), "Ana");
    // Leave the field, so the next round starts from a click on a field not being edited.
    QueueText("x");
    SDL_Event enter{};
    enter.type = SDL_KEYDOWN;
    enter.key.windowID = SDL_GetWindowID(window->Handle());
    enter.key.keysym.sym = SDLK_RETURN;
    enter.key.keysym.scancode = SDL_SCANCODE_RETURN;
    Push(enter);
    enter.type = SDL_KEYUP;
    Frames(1);
    Push(enter);
    Frames(3);
    EXPECT_EQ(Text("Second"), "Box");
  }
}

TEST_F(TextEntryTest, EditingKeysTypedQuicklyKeepTheirPlaceAmongTheCharacters) {
  // Each key stroke arrives as a press and release between two frames, with the click or right
  // after it, and the characters around it in the same batch: a Backspace is applied where it
  // was typed.
  for (int gap : {0, 1, 2, 6}) {
    SCOPED_TRACE("frames between the click and the typing: " + std::to_string(gap));
    runtime.Resolve("First")->input->text.clear();
    QueueClick("First");
    Frames(gap);
    QueueText("A");
    QueueText("n");
    QueueText("x");
    QueueKey(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE);
    QueueText("n");
    QueueText("y");
    QueueText("z");
    QueueKey(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE);
    QueueKey(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE);
    QueueText("a");
    Frames(12);
    EXPECT_EQ(Text("First"), "Anna");
    // Enter ends the editing; what follows goes nowhere.
    QueueKey(SDLK_RETURN, SDL_SCANCODE_RETURN);
    QueueText("x");
    Frames(4);
    EXPECT_EQ(Text("First"), "Anna");
  }
}

}  // namespace
}  // namespace kivora::frontends
