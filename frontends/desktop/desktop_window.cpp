#include "frontends/desktop/desktop_window.hpp"

#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "frontends/desktop/desktop_app.hpp"
#include "frontends/desktop/direct_rendering.hpp"

namespace kivora::frontends {

namespace {

std::string NoDisplay(const std::string& why) {
  return "kivora: no display to open the window on (" + why +
         ").\n"
         "  Run it on a desktop session, or on a virtual display: xvfb-run -a kivora ...\n"
         "  or use kivora --headless for automation.\n";
}

// Which of SDL's renderers draws the window. Where the display has no graphics hardware behind
// it, OpenGL would be drawn by the processor anyway, and loading its driver (Mesa with its
// shader compiler) takes longer than all the rest of the start: SDL's own software renderer
// draws the same flat panels, text and pictures in a few milliseconds a frame at a phone's size.
// Where the hardware renders, SDL picks its accelerated renderer, which scrolls a large window
// more smoothly. SDL_RENDER_DRIVER in the environment (software, opengl, opengles2) decides
// instead when set.
const char* RenderDriverFor(SDL_Window* window) {
  if (const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE"); software && std::string(software) == "1")
    return "software";
  return DisplayRendersDirectly(window).value_or(true) ? "" : "software";
}

// The UI scale set by KIVORA_UI_SCALE, when it is one the window takes.
std::optional<float> UiScaleSet() {
  if (const char* env = std::getenv("KIVORA_UI_SCALE"); env && *env) {
    float scale = std::strtof(env, nullptr);
    if (scale >= kSmallestUiScale && scale <= 4) return scale;
  }
  return std::nullopt;
}

// Layout units per window point: 1 on an ordinary screen, more on a dense one (or as set by
// KIVORA_UI_SCALE), so that the phone-sized layout keeps its physical size.
float UiScaleFor(int displayIndex) {
  if (std::optional<float> set = UiScaleSet()) return *set;
  float dpi = 0;
  if (SDL_GetDisplayDPI(displayIndex, &dpi, nullptr, nullptr) != 0 || !(dpi > 0)) return 1;
  float scale = std::round(dpi / 96.0f * 4) / 4;
  return std::clamp(scale, 1.0f, 3.0f);
}

}  // namespace

float ScaleThatFits(float scale, int width, int height, int roomWidth, int roomHeight) {
  if (width <= 0 || height <= 0 || roomWidth <= 0 || roomHeight <= 0) return scale;
  float fits = std::min(static_cast<float>(roomWidth) / static_cast<float>(width),
                        static_cast<float>(roomHeight) / static_cast<float>(height));
  return std::max(kSmallestUiScale, std::min(scale, fits));
}

void DesktopWindow::WindowDeleter::operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
void DesktopWindow::WindowDeleter::operator()(SDL_Renderer* renderer) const { SDL_DestroyRenderer(renderer); }
void DesktopWindow::WindowDeleter::operator()(SDL_Texture* texture) const { SDL_DestroyTexture(texture); }

DesktopWindow::DesktopWindow(const WindowOptions& options, const std::function<void(const char*)>& phase,
                             const std::function<void()>& videoUp) {
  // The glyphs are rasterised while SDL, the window and its renderer come up, at the scale the
  // screen most likely asks for: the one set, else 1. The pixel scale is 1 on X11. A screen that
  // asks for another scale, or a display that doubles pixels, gets a second bake below. The
  // baker is joined before this constructor returns or throws, while the atlas and the fonts
  // still exist.
  atlas_ = std::make_unique<ImFontAtlas>();
  bool fontsFound = true;
  const float bakedScale = UiScaleSet().value_or(1.0f);
  std::jthread fontBaker([this, &fontsFound, bakedScale, &phase] {
    fontsFound = fonts_.Load(*atlas_, bakedScale, 1.0f);
    phase("fonts baked");
  });

  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) throw WindowError(NoDisplay(SDL_GetError()));
  sdlQuit_ = [] { SDL_Quit(); };
  if (videoUp) videoUp();
  // Without X11 or Wayland SDL falls back to drivers that show nothing; a window nobody sees is
  // only useful for a screenshot.
  std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if ((driver == "offscreen" || driver == "dummy") && options.screenshot.empty()) {
    throw WindowError(NoDisplay("only SDL's " + driver + " video driver is available"));
  }
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // The software renderer draws into the window's own pixels (shared memory with the X server),
  // not into a texture of an OpenGL renderer made behind it.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");

  float uiScale = UiScaleFor(0);
  // A screenshot is taken at the size asked for; a window for a person fits their screen.
  SDL_Rect usable{};
  if (!options.screenshot.empty() || SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {};
  if (usable.h > 0)
    uiScale = ScaleThatFits(uiScale, options.width, options.height, usable.w, usable.h * 9 / 10);

  // Shown once its renderer is chosen: an OpenGL renderer makes SDL make the window anew.
  auto flags = static_cast<SDL_WindowFlags>(SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
  int startW = static_cast<int>(options.width * uiScale), startH = static_cast<int>(options.height * uiScale);
  // Even at the smallest scale a low screen gets a shorter window of the same width.
  if (usable.h > 0 && startH > usable.h * 9 / 10) startH = usable.h * 9 / 10;
  window_.reset(SDL_CreateWindow("Kivora · Orvanta Laboratory", SDL_WINDOWPOS_CENTERED,
                                 SDL_WINDOWPOS_CENTERED, startW, startH, flags));
  if (!window_) throw WindowError(std::string("kivora: cannot open the window: ") + SDL_GetError() + "\n");
  SDL_SetWindowMinimumSize(window_.get(), 240, 320);
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, RenderDriverFor(window_.get()));
  renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_PRESENTVSYNC));
  if (!renderer_) renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
  if (!renderer_) throw WindowError(std::string("kivora: cannot draw in the window: ") + SDL_GetError() + "\n");
  SDL_RendererInfo info{};
  SDL_GetRendererInfo(renderer_.get(), &info);
  presentsInStep_ = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
  rendererName_ = info.name ? info.name : "";
  SDL_DisplayMode mode{};
  if (SDL_GetWindowDisplayMode(window_.get(), &mode) == 0 && mode.refresh_rate > 0)
    framePeriod_ = std::chrono::microseconds(1'000'000 / mode.refresh_rate);
  drawer_ = std::make_unique<ImGuiSdlRenderer>(renderer_.get());
  SDL_ShowWindow(window_.get());
  phase("window and renderer");

  fontBaker.join();
  IMGUI_CHECKVERSION();
  ImGui::CreateContext(atlas_.get());
  destroyImGui_ = [] { ImGui::DestroyContext(); };
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigInputTextCursorBlink = false;  // a blinking caret would keep the loop awake
  ImGui::StyleColorsLight();
  // Lines are drawn as polygons: lines cut from the font texture need a renderer that filters
  // every texture it samples, which SDL's software renderer does not.
  ImGui::GetStyle().AntiAliasedLinesUseTex = false;
  ImGui_ImplSDL2_InitForSDLRenderer(window_.get());
  shutdownSdlBackend_ = [] { ImGui_ImplSDL2_Shutdown(); };
  // The drawing takes each command's vertex offset: a list past 65,536 vertices needs no split.
  io.BackendRendererName = "kivora_sdl_renderer";
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;

  int windowW = 0, windowH = 0;
  SDL_GetWindowSize(window_.get(), &windowW, &windowH);
  auto [drawableW, drawableH] = DrawableSize();
  float pixelScale = windowW > 0 ? static_cast<float>(drawableW) / static_cast<float>(windowW) : 1.0f;
  if (pixelScale != fonts_.PixelScale() || uiScale != fonts_.UiScale())
    fontsFound = fonts_.Load(*atlas_, uiScale, pixelScale);
  io.FontGlobalScale = 1.0f / pixelScale;
  if (!fontsFound)
    std::fputs("kivora: DejaVu fonts not found (Debian package fonts-dejavu-core); using a fallback font\n",
               stderr);
  unsigned char* glyphs = nullptr;
  int atlasW = 0, atlasH = 0;
  io.Fonts->GetTexDataAsAlpha8(&glyphs, &atlasW, &atlasH);
  fontTexture_.reset(drawer_->MakeAlphaTexture(glyphs, atlasW, atlasH));
  if (!fontTexture_) throw WindowError(std::string("kivora: cannot make the font texture: ") + SDL_GetError() + "\n");
  io.Fonts->SetTexID(fontTexture_.get());
  io.Fonts->ClearTexData();  // the atlas lives on in the texture
  phase("fonts");
}

DesktopWindow::~DesktopWindow() = default;

std::pair<int, int> DesktopWindow::DrawableSize() const {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_.get(), &w, &h);
  return {w, h};
}

float DesktopWindow::DisplayWidth() const { return ImGui::GetIO().DisplaySize.x; }

std::pair<int, int> DesktopWindow::AtlasSize() const { return {atlas_->TexWidth, atlas_->TexHeight}; }

void DesktopWindow::BeginFrame() {
  ImGui_ImplSDL2_NewFrame();
  // The backend takes the pixel density from the OpenGL drawable; what is drawn into here is
  // the renderer's output.
  int windowW = 0, windowH = 0;
  SDL_GetWindowSize(window_.get(), &windowW, &windowH);
  auto [outputW, outputH] = DrawableSize();
  if (windowW > 0 && windowH > 0 && outputW > 0 && outputH > 0)
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(static_cast<float>(outputW) / static_cast<float>(windowW),
                                                    static_cast<float>(outputH) / static_cast<float>(windowH));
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

TextureCache::Handle DesktopWindow::MakeTexture(const platform::Image& image) const {
  return reinterpret_cast<TextureCache::Handle>(drawer_->MakeTexture(image.rgba.data(), image.width, image.height));
}

void DesktopWindow::DestroyTexture(TextureCache::Handle texture) {
  if (texture) SDL_DestroyTexture(reinterpret_cast<SDL_Texture*>(texture));
}

void DesktopWindow::Draw(ImDrawData* data) {
  // No clear: the widget tree's first node, the window's background, covers every pixel.
  drawer_->Draw(*data);
}

std::vector<std::uint8_t> DesktopWindow::ReadPixels() const {
  auto [w, h] = DrawableSize();
  return drawer_->ReadPixels(w, h);
}

std::chrono::steady_clock::duration DesktopWindow::Swap() {
  // A renderer that does not wait for the display's refresh is held to its rate, so that frames
  // of an animation drawn back to back do not take a whole core.
  auto now = std::chrono::steady_clock::now();
  if (!presentsInStep_ && now < lastPresent_ + framePeriod_) {
    std::this_thread::sleep_for(lastPresent_ + framePeriod_ - now);
    now = std::chrono::steady_clock::now();
  }
  SDL_RenderPresent(renderer_.get());
  lastPresent_ = std::chrono::steady_clock::now();
  return lastPresent_ - now;
}

}  // namespace kivora::frontends
