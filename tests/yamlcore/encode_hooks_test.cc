// The encoding hooks: a value that gives another value to write, and one
// that writes itself as text.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "yamlcore/yaml.h"

namespace yamlcore {
namespace {

// Written as "host:port"; a port of 0 is refused.
struct Endpoint {
  std::string Host;
  int Port = 0;
  // The hook returns text, so the encoder still applies its string rule to the result. Port starts
  // at 0, which makes a default Endpoint fail to encode, so a Service needs Listen.Port set before
  // it can be written.
  platform::Result<Value> MarshalYAML() const {
    if (Port == 0) return platform::Error{"endpoint " + Host + " has no port", "app.NoPort"};
    return Value(Host + ":" + std::to_string(Port));
  }
};

// Gives another record, or nothing when it is unset.
struct Limits {
  int Memory = 0;
  int Timeout = 0;
  static void YamlFields(Fields<Limits>& f) {
    f.Field("Memory", &Limits::Memory, "yaml:\"memory\"");
    f.Field("Timeout", &Limits::Timeout, "yaml:\"timeout,omitempty\"");
  }
};
struct Sizing {
  std::string Preset;
  // The field table is there but the hook takes precedence over it.
  static void YamlFields(Fields<Sizing>& f) { f.Field("Preset", &Sizing::Preset, "yaml:\"preset\""); }
  // A null pointer is a successful result that means "no value" and is written as null. "large"
  // gives 1024 and any other non-empty preset gives 128. Timeout stays 0 and is dropped by its
  // omitempty tag, so only the memory line appears under the key.
  platform::Result<std::unique_ptr<Limits>> MarshalYAML() const {
    if (Preset.empty()) return std::unique_ptr<Limits>();
    return std::make_unique<Limits>(Limits{Preset == "large" ? 1024 : 128, 0});
  }
};

// A colour as "#rrggbb" text, both ways.
struct Colour {
  unsigned R = 0, G = 0, B = 0;
  // Lets a test make MarshalText fail. UnmarshalText leaves it alone, and initialisers such as
  // {255, 0, 16} keep it true.
  bool Valid = true;
  platform::Result<std::string> MarshalText() const {
    if (!Valid) return platform::Error{"colour out of range", ""};
    // Room for '#', six hex digits and the terminator. The 0xFF masks hold each channel to two
    // digits, so the text fits exactly.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", R & 0xFF, G & 0xFF, B & 0xFF);
    return std::string(buf);
  }
  // Needs '#' and six more characters. "#123456" becomes 0x123456, which the shifts split into
  // 0x12, 0x34 and 0x56: 18, 52 and 86.
  platform::Status UnmarshalText(std::string_view s) {
    if (s.size() != 7 || s[0] != '#') return platform::Status::Fail("not a colour: " + std::string(s));
    unsigned v = static_cast<unsigned>(std::stoul(std::string(s.substr(1)), nullptr, 16));
    R = v >> 16;
    G = (v >> 8) & 0xFF;
    B = v & 0xFF;
    return platform::Status::Ok();
  }
};

// Text that would read back as another type.
struct Flag {
  bool On = false;
  platform::Result<std::string> MarshalText() const { return std::string(On ? "true" : "12:30"); }
};

struct Service {
  std::string Name;
  Endpoint Listen;
  std::optional<Endpoint> Backup;
  Sizing Size;
  Colour Theme;
  std::vector<Colour> Palette;
  std::map<std::string, Flag> Flags;
  // The order of these calls is the order of the keys in the expected texts. Backup has no
  // omitempty, so an unset one is still written as null, while empty Flags leave no line.
  static void YamlFields(Fields<Service>& f) {
    f.Field("Name", &Service::Name, "yaml:\"name\"");
    f.Field("Listen", &Service::Listen, "yaml:\"listen\"");
    f.Field("Backup", &Service::Backup, "yaml:\"backup\"");
    f.Field("Size", &Service::Size, "yaml:\"size\"");
    f.Field("Theme", &Service::Theme, "yaml:\"theme\"");
    f.Field("Palette", &Service::Palette, "yaml:\"palette,flow\"");
    f.Field("Flags", &Service::Flags, "yaml:\"flags,omitempty\"");
  }
};

// A baseline that encodes without error, with Backup and Flags left unset. The tests change a copy
// of it, so a value made invalid here would break them together.
Service sample() {
  Service s;
  s.Name = "api";
  s.Listen = {"localhost", 8080};
  s.Size.Preset = "large";
  s.Theme = {255, 0, 16};
  s.Palette = {{0, 0, 0}, {1, 2, 3}};
  return s;
}

TEST(EncodeHooks, HookValuesAreWrittenInPlaceOfTheRecord) {
  Service s = sample();
  auto r = Marshal(s);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value(),
            "name: api\n"
            "listen: localhost:8080\n"
            "backup: null\n"
            "size:\n"
            "    memory: 1024\n"
            "theme: '#ff0010'\n"
            "palette: ['#000000', '#010203']\n");

  // The second pass covers what the first left out: a hook behind a filled optional, a hook that
  // gives null, and hooks on map values. The size key stays because its tag has no omitempty.
  s.Backup = Endpoint{"standby", 9090};
  s.Size.Preset.clear();
  s.Flags = {{"a", {true}}, {"b", {false}}};
  r = Marshal(s);
  ASSERT_TRUE(r.ok()) << r.error().message;
  // A null hook result is null; hook text follows the string rule.
  EXPECT_NE(r.value().find("backup: standby:9090\nsize: null\n"), std::string::npos) << r.value();
  EXPECT_NE(r.value().find("flags:\n    a: \"true\"\n    b: \"12:30\"\n"), std::string::npos) << r.value();
}

TEST(EncodeHooks, TextHookReadsBackThroughTheTextDecoder) {
  std::vector<Colour> in{{18, 52, 86}, {255, 255, 255}};
  auto text = Marshal(in);
  ASSERT_TRUE(text.ok()) << text.error().message;
  EXPECT_EQ(text.value(), "- '#123456'\n- '#ffffff'\n");
  std::vector<Colour> back;
  ASSERT_TRUE(Unmarshal(text.value(), &back).ok());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].R, 18u);
  EXPECT_EQ(back[0].G, 52u);
  EXPECT_EQ(back[0].B, 86u);
  EXPECT_EQ(back[1].B, 255u);
}

TEST(EncodeHooks, HookErrorIsReturnedUnchanged) {
  struct Case {
    const char* name;
    Service s;
    platform::Error want;
  };
  // Each service breaks exactly one hook, in a direct field, an optional or a list element, so the
  // error can only come from that position.
  Service noPort = sample();
  noPort.Listen.Port = 0;
  Service backupNoPort = sample();
  backupNoPort.Backup = Endpoint{"standby", 0};
  Service badColour = sample();
  badColour.Palette[1].Valid = false;
  std::vector<Case> cases = {
      {"MarshalYAML", noPort, {"endpoint localhost has no port", "app.NoPort"}},
      {"MarshalYAML behind a reference", backupNoPort, {"endpoint standby has no port", "app.NoPort"}},
      {"MarshalText in a list", badColour, {"colour out of range", ""}},
  };
  for (const auto& c : cases) {
    auto r = Marshal(c.s);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message, c.want.message) << c.name;
    EXPECT_EQ(r.error().code, c.want.code) << c.name;

    // The encoder stays failed: Close gives the same error and the
    // document is not finished.
    std::ostringstream out;
    StreamWriter w(out);
    Encoder enc = NewEncoder(w);
    platform::Status st = enc.Encode(c.s);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().message, c.want.message) << c.name;
    platform::Status closed = enc.Close();
    ASSERT_FALSE(closed.ok()) << c.name;
    EXPECT_EQ(closed.error().message, c.want.message) << c.name;
  }
}

TEST(EncodeHooks, TopLevelHookValues) {
  // Here the hook's value is the whole document. "db:5432" can stay plain because its colon has no
  // space after it, whereas '#010101' needs quotes or it would read as a comment.
  auto r = Marshal(Endpoint{"db", 5432});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), "db:5432\n");
  r = Marshal(Colour{1, 1, 1});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), "'#010101'\n");
  std::map<std::string, Endpoint> byName{{"b", {"h2", 2}}, {"a", {"h1", 1}}};
  r = Marshal(byName);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), "a: h1:1\nb: h2:2\n");
}

}  // namespace
}  // namespace yamlcore
