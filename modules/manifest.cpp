// Builds the module manifest text and carries it as the library's "GMPXML" 1 resource.
#include "manifest.h"

#include <string_view>
#include <utility>
#include <vector>

#include "gmpi/Factory.h"

namespace kv25 {
namespace {

using Attributes = std::vector<std::pair<std::string_view, std::string>>;

// CRLF lines, two blanks per level, short empty elements with a blank before the slash.
class XmlText {
public:
    void open(int depth, std::string_view name, const Attributes& attrs) { line(depth, name, attrs, ">"); }
    void empty(int depth, std::string_view name, const Attributes& attrs) { line(depth, name, attrs, " />"); }
    void close(int depth, std::string_view name) {
        text_ += "\r\n";
        text_.append(static_cast<size_t>(depth) * 2, ' ');
        text_ += "</";
        text_ += name;
        text_ += ">";
    }
    std::string take() { return std::move(text_); }
    std::string text_ = "<?xml version='1.0' encoding='utf-8'?>";

private:
    void line(int depth, std::string_view name, const Attributes& attrs, std::string_view end) {
        text_ += "\r\n";
        text_.append(static_cast<size_t>(depth) * 2, ' ');
        text_ += "<";
        text_ += name;
        for (const auto& [key, value] : attrs) {
            text_ += " ";
            text_ += key;
            text_ += "=\"";
            text_ += value;
            text_ += "\"";
        }
        text_ += end;
    }
};

std::string build() {
    XmlText x;
    x.open(0, "PluginList", {});
    x.open(1, "Plugin", {{"id", "BKW Korvel2Plus Legacy FX Gate"}, {"name", "Korvel2+ Legacy FX Gate"}, {"category", "Brackwater"}});
    x.open(2, "Audio", {});
    for (int j = 0; j < 4; ++j)
        x.empty(3, "Pin", {{"id", std::to_string(j)}, {"name", "Original wet " + std::to_string(j)}, {"datatype", "float"}, {"rate", "audio"}});
    x.empty(3, "Pin", {{"id", "4"}, {"name", "Enhanced"}, {"datatype", "float"}});
    for (int j = 0; j < 4; ++j)
        x.empty(3, "Pin", {{"id", std::to_string(5 + j)}, {"name", "Wet out " + std::to_string(j)}, {"datatype", "float"}, {"rate", "audio"}, {"direction", "out"}});
    x.close(2, "Audio");
    x.close(1, "Plugin");
    x.close(0, "PluginList");
    return x.take();
}

[[maybe_unused]] const int32_t manifestRegistration =
    gmpi::registerResource("GMPXML", 1, [] { return std::string_view(moduleManifest()); });

}  // namespace

const std::string& moduleManifest() {
    static const std::string text = build();
    return text;
}

}  // namespace kv25
