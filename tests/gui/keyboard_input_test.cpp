// The keyboard in the real window, on a virtual display of the test's own: SDL key events go
// through Dear ImGui's SDL backend into the renderer, and what they do is read back from the tree
// (clicks counted by the buttons' listeners, fields' texts, dropdowns' values) and from where the
// renderer drew its focus ring.

#include <string>
#include <vector>

#include "window_fixture.hpp"

namespace kivora::frontends {
namespace {

class KeyboardInputTest : public WindowFixture {
 protected:
  void SetUp() override {
    Open(R"({"root":{"name":"Root","stack":{"direction":"vertical","padding":[20,20,20,20],"spacing":12},
      "children":[
      {"name":"Name","input":{},"size":{"height":52}},
      {"name":"Town","input":{},"size":{"height":52}},
      {"name":"Blood","dropdown":{"options":["-","O+","O-","A+","A-","B+","B-","AB+","AB-"]},"size":{"height":52}},
      {"name":"Row","stack":{"direction":"horizontal","spacing":12},"size":{"height":52},"children":[
        {"name":"Cancel","button":{},"size":{"grow":1}},
        {"name":"Save","button":{},"size":{"grow":1}}]},
      {"name":"Inert","button":{},"size":{"height":52}}]}})",
         "keyboard.layout.json");
    if (IsSkipped()) return;
    for (const char* button : {"Cancel", "Save"}) {
      runtime.Resolve(std::string("Row/") + button)->button->AddListener([this, button] {
        clicks.push_back(button);
      });
    }
  }

  // A quick key stroke and the frames that take it. The SDL backend reads the modifiers from
  // SDL's own state as it takes each event, so they are held there meanwhile.
  void Key(SDL_Keycode key, SDL_Scancode scancode, Uint16 mod = KMOD_NONE) {
    SDL_SetModState(static_cast<SDL_Keymod>(mod));
    QueueKey(key, scancode, mod);
    Frames(4);
    SDL_SetModState(KMOD_NONE);
  }
  void Tab(Uint16 mod = KMOD_NONE) { Key(SDLK_TAB, SDL_SCANCODE_TAB, mod); }
  void Enter() { Key(SDLK_RETURN, SDL_SCANCODE_RETURN); }
  void Space() {
    Key(SDLK_SPACE, SDL_SCANCODE_SPACE);
    Type(" ");  // what the space key types, after the key as SDL delivers it
  }
  void Type(const char* text) {
    QueueText(text);
    Frames(4);
  }
  // The name of the control the ring is drawn around; empty when there is none.
  std::string Ring() const { return renderer->RingAround() ? renderer->RingAround()->Name() : ""; }
  int Blood() { return runtime.Resolve("Blood")->dropdown->value; }

  std::vector<std::string> clicks;
};

TEST_F(KeyboardInputTest, TabGoesRoundTheControlsAndEnterOrSpacePressesOnlyTheFocusedButton) {
  EXPECT_EQ(Ring(), "") << "a ring before any key";
  // Forward through every control that does something, round to the first again; back again.
  std::vector<std::string> visited;
  for (int i = 0; i < 6; ++i) {
    Tab();
    visited.push_back(Ring());
  }
  EXPECT_EQ(visited, (std::vector<std::string>{"Name", "Town", "Blood", "Cancel", "Save", "Name"}));
  Tab(KMOD_LSHIFT);
  EXPECT_EQ(Ring(), "Save");
  Enter();
  Space();
  EXPECT_EQ(clicks, (std::vector<std::string>{"Save", "Save"}));
  Tab(KMOD_LSHIFT);
  Space();
  EXPECT_EQ(clicks, (std::vector<std::string>{"Save", "Save", "Cancel"}));
}

TEST_F(KeyboardInputTest, EnterMovesThroughTheFormAndItsLastFieldPressesTheButtonAfterIt) {
  Tab();
  Type("Ana");
  Enter();
  EXPECT_EQ(Ring(), "Town");
  Type("Willemstad");
  Enter();
  // The first button after the form's last field, with the texts typed before it.
  EXPECT_EQ(clicks, std::vector<std::string>{"Cancel"});
  EXPECT_EQ(runtime.Resolve("Name")->input->text, "Ana");
  EXPECT_EQ(runtime.Resolve("Town")->input->text, "Willemstad");
  // Space in a field is a character, not a press.
  Tab(KMOD_LSHIFT);
  Tab(KMOD_LSHIFT);
  EXPECT_EQ(Ring(), "Town");
  Type("x");
  Space();
  EXPECT_EQ(clicks, std::vector<std::string>{"Cancel"});
  EXPECT_TRUE(runtime.Resolve("Town")->input->text.ends_with("x ")) << runtime.Resolve("Town")->input->text;
}

TEST_F(KeyboardInputTest, TheDropdownsListFollowsTheKeysAndEscapeClosesOnlyTheList) {
  struct Case {
    const char* what;
    std::vector<std::pair<SDL_Keycode, SDL_Scancode>> keys;  // after the list opened
    int value;
  };
  const Case cases[] = {
      {"Down twice from the current option",
       {{SDLK_DOWN, SDL_SCANCODE_DOWN}, {SDLK_DOWN, SDL_SCANCODE_DOWN}},
       2},
      {"End, then Up", {{SDLK_END, SDL_SCANCODE_END}, {SDLK_UP, SDL_SCANCODE_UP}}, 7},
      {"Home", {{SDLK_HOME, SDL_SCANCODE_HOME}}, 0},
      {"PageDown past the end stays on the last",
       {{SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN},
        {SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN},
        {SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN}},
       8},
  };
  for (int i = 0; i < 3; ++i) Tab();
  ASSERT_EQ(Ring(), "Blood");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runtime.Resolve("Blood")->dropdown->value = 0;
    Frames(2);
    Key(SDLK_DOWN, SDL_SCANCODE_DOWN, KMOD_LALT);  // opens the list
    for (auto [key, scancode] : c.keys) Key(key, scancode);
    Enter();
    EXPECT_EQ(Blood(), c.value);
  }
  // Escape leaves the value as it was, and the focus where it was.
  runtime.Resolve("Blood")->dropdown->value = 3;
  Frames(2);
  Space();
  Key(SDLK_DOWN, SDL_SCANCODE_DOWN);
  Key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(Blood(), 3);
  EXPECT_EQ(Ring(), "Blood");
  Tab();
  EXPECT_EQ(Ring(), "Cancel");
}

TEST_F(KeyboardInputTest, AClickHidesTheRingAndTheNextTabGoesOnFromWhatWasClicked) {
  Tab();
  ASSERT_EQ(Ring(), "Name");
  const PlacedNode* cancel = Placed("Cancel");
  ASSERT_NE(cancel, nullptr);
  int x = static_cast<int>(cancel->rect.x + cancel->rect.w / 2),
      y = static_cast<int>(cancel->rect.y + cancel->rect.h / 2);
  PointAt(x, y);
  for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) Push(LeftButton(type, x, y));
  Frames(4);
  EXPECT_EQ(clicks, std::vector<std::string>{"Cancel"});
  EXPECT_EQ(Ring(), "") << "a click leaves a ring on its button";
  Tab();
  EXPECT_EQ(Ring(), "Save");
  Space();
  EXPECT_EQ(clicks, (std::vector<std::string>{"Cancel", "Save"}));
}

}  // namespace
}  // namespace kivora::frontends
