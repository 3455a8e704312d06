#include "app/app.h"

#include "platform/platform.h"

namespace kst {

App appFromProgramPath(const std::string& programPath) {
    // The last occurrence counts: a bundle may itself lie inside another
    // bundle's Helpers folder, and the program belongs to the innermost one.
    static constexpr char helpersPart[] = "/Contents/Helpers/";
    const std::size_t cut = programPath.rfind(helpersPart);
    if (cut == std::string::npos) return App{};

    App app;
    app.bundlePath = programPath.substr(0, cut);
    platform::BundleInfo info = platform::readBundle(app.bundlePath);
    app.identifier = std::move(info.identifier);
    app.version = std::move(info.version);
    return app;
}

}  // namespace kst
