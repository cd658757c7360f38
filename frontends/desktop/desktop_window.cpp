#include "frontends/desktop/desktop_window.hpp"

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "frontends/desktop/desktop_app.hpp"

namespace kivora::frontends {

namespace {

std::string NoDisplay(const std::string& why) {
  return "kivora: no display to open the window on (" + why +
         ").\n"
         "  Run it on a desktop session, or on a virtual display: xvfb-run -a kivora ...\n"
         "  or use kivora --headless for automation.\n";
}

// Layout units per window point: 1 on an ordinary screen, more on a dense one (or as set by
// KIVORA_UI_SCALE), so that the phone-sized layout keeps its physical size.
float UiScaleFor(int displayIndex) {
  if (const char* env = std::getenv("KIVORA_UI_SCALE"); env && *env) {
    float scale = std::strtof(env, nullptr);
    if (scale >= 0.5f && scale <= 4) return scale;
  }
  float dpi = 0;
  if (SDL_GetDisplayDPI(displayIndex, &dpi, nullptr, nullptr) != 0 || !(dpi > 0)) return 1;
  float scale = std::round(dpi / 96.0f * 4) / 4;
  return std::clamp(scale, 1.0f, 3.0f);
}

}  // namespace

void DesktopWindow::WindowDeleter::operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }

DesktopWindow::DesktopWindow(const WindowOptions& options, const std::function<void(const char*)>& phase) {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) throw WindowError(NoDisplay(SDL_GetError()));
  sdlQuit_ = [] { SDL_Quit(); };
  // Without X11 or Wayland SDL falls back to drivers that show nothing; a window nobody sees is
  // only useful for a screenshot.
  std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if ((driver == "offscreen" || driver == "dummy") && options.screenshot.empty()) {
    throw WindowError(NoDisplay("only SDL's " + driver + " video driver is available"));
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");

  float uiScale = UiScaleFor(0);
  // The glyphs are rasterised while the window and its OpenGL context come up. The pixel scale
  // is 1 on X11; a display that doubles pixels gets a second bake below. The baker is joined
  // before this constructor returns or throws, while the atlas and the fonts still exist.
  atlas_ = std::make_unique<ImFontAtlas>();
  bool fontsFound = true;
  std::jthread fontBaker([this, &fontsFound, uiScale] { fontsFound = fonts_.Load(*atlas_, uiScale, 1.0f); });

  auto flags =
      static_cast<SDL_WindowFlags>(SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  int startW = static_cast<int>(options.width * uiScale), startH = static_cast<int>(options.height * uiScale);
  // A phone-shaped window that fits the desktop: shorter (same width) when the screen is low.
  SDL_Rect usable;
  if (options.screenshot.empty() && SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.h > 0 &&
      startH > usable.h * 9 / 10) {
    startH = usable.h * 9 / 10;
  }
  window_.reset(SDL_CreateWindow("Kivora · Orvanta Laboratory", SDL_WINDOWPOS_CENTERED,
                                 SDL_WINDOWPOS_CENTERED, startW, startH, flags));
  if (!window_) throw WindowError(std::string("kivora: cannot open the window: ") + SDL_GetError() + "\n");
  SDL_SetWindowMinimumSize(window_.get(), 240, 320);
  SDL_GLContext context = SDL_GL_CreateContext(window_.get());
  if (!context) throw WindowError(std::string("kivora: no OpenGL 3.2 context: ") + SDL_GetError() + "\n");
  deleteContext_ = [context] { SDL_GL_DeleteContext(context); };
  SDL_GL_MakeCurrent(window_.get(), context);
  phase("window and context");
  SDL_GL_SetSwapInterval(1);

  fontBaker.join();
  IMGUI_CHECKVERSION();
  ImGui::CreateContext(atlas_.get());
  destroyImGui_ = [] { ImGui::DestroyContext(); };
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigInputTextCursorBlink = false;  // a blinking caret would keep the loop awake
  ImGui::StyleColorsLight();
  ImGui_ImplSDL2_InitForOpenGL(window_.get(), context);
  shutdownSdlBackend_ = [] { ImGui_ImplSDL2_Shutdown(); };
  ImGui_ImplOpenGL3_Init("#version 150");
  shutdownGlBackend_ = [] { ImGui_ImplOpenGL3_Shutdown(); };

  int windowW = 0, windowH = 0;
  SDL_GetWindowSize(window_.get(), &windowW, &windowH);
  auto [drawableW, drawableH] = DrawableSize();
  float pixelScale = windowW > 0 ? static_cast<float>(drawableW) / static_cast<float>(windowW) : 1.0f;
  if (pixelScale != fonts_.PixelScale()) fontsFound = fonts_.Load(*atlas_, uiScale, pixelScale);
  io.FontGlobalScale = 1.0f / pixelScale;
  if (!fontsFound)
    std::fputs("kivora: DejaVu fonts not found (Debian package fonts-dejavu-core); using a fallback font\n",
               stderr);
  // The shaders and the font texture now: left to the first frame, the backend would rasterise
  // the atlas a second time, after its pixels are dropped below.
  ImGui_ImplOpenGL3_CreateDeviceObjects();
  io.Fonts->ClearTexData();  // the atlas lives on in the texture
  phase("fonts");
}

DesktopWindow::~DesktopWindow() = default;

std::pair<int, int> DesktopWindow::DrawableSize() const {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window_.get(), &w, &h);
  return {w, h};
}

float DesktopWindow::DisplayWidth() const { return ImGui::GetIO().DisplaySize.x; }

std::pair<int, int> DesktopWindow::AtlasSize() const { return {atlas_->TexWidth, atlas_->TexHeight}; }

void DesktopWindow::BeginFrame() {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  // The backend read the live pointer; the frame is shown the pointer as its replayed events
  // leave it instead.
  ImGuiIO& io = ImGui::GetIO();
  Uint32 live = SDL_GetMouseState(nullptr, nullptr);
  std::array<bool, ReplayedPointer::kButtons> liveDown{(live & SDL_BUTTON(SDL_BUTTON_LEFT)) != 0,
                                                       (live & SDL_BUTTON(SDL_BUTTON_RIGHT)) != 0,
                                                       (live & SDL_BUTTON(SDL_BUTTON_MIDDLE)) != 0};
  std::array<bool, ReplayedPointer::kButtons> down = pointer_.ButtonsDown(liveDown);
  for (int i = 0; i < ReplayedPointer::kButtons; ++i) io.MouseDown[i] = down[i];
  if (auto place = pointer_.Position(ImGui::IsMousePosValid(&io.MousePos)))
    io.MousePos = ImVec2(place->first, place->second);
  pointer_.Begin();
  ImGui::NewFrame();
}

ImDrawData* DesktopWindow::EndFrame() {
  ImGui::Render();
  return ImGui::GetDrawData();
}

void DesktopWindow::Draw(ImDrawData* data) {
  auto [w, h] = DrawableSize();
  glViewport(0, 0, w, h);
  glClearColor(0.15f, 0.17f, 0.2f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(data);
}

void DesktopWindow::Swap() { SDL_GL_SwapWindow(window_.get()); }

}  // namespace kivora::frontends
