// zarnik-desktop: the same command line as `zarnik`, with the Qt window as the station's front
// end when there is a display.
#include <memory>
#include <string>

#include "app/commands.h"
#include "app/desktop_front_end.h"
#include "ui/desktop.h"

namespace {

class QtFrontEnd : public zarnik::DesktopFrontEnd {
  public:
    zarnik::StationView& view() override { return desktop_.view(); }
    void message(const std::string& text, const std::string& caption) override {
        desktop_.message(text, caption);
    }
    int run(zarnik::Station& station, const zarnik::StationDir& dir) override {
        return desktop_.run(station, dir);
    }
    void requestExit() override { desktop_.requestExit(); }

  private:
    zarnik::Desktop desktop_;
};

}  // namespace

int main(int argc, char** argv) {
    const zarnik::DesktopSupport desktop{
        [] { return std::make_unique<QtFrontEnd>(); },
        [](const std::string& text) { zarnik::Desktop::showError(text); }};
    return zarnik::programMain(argc, argv, &desktop);
}
