/*
 * Tests `analyze_crash`, which turns the game's output lines and its optional exit code into an
 * optional CrashHint made of a kind and a subject. The rules are tried in a fixed order, and each
 * rule checks every line before the next rule is tried, so an earlier rule beats an earlier line.
 * Exit-code rules come after the line rules. Subjects are cut from the line that matched, at most
 * 80 characters long. The last test checks the JSON form of a hint.
 */
#include "core/session/crash.hpp"

#include <gtest/gtest.h>

namespace qm::session {

// gtest finds `PrintTo` next to CrashHint, so failures print hints as compact JSON.
void PrintTo(const CrashHint& hint, std::ostream* os) { *os << json::dump_compact(hint.to_json()); }

namespace {

using Lines = std::vector<std::string>;

struct Case {
    Lines lines;
    std::optional<std::int32_t> exit_code;
    std::optional<CrashHint> hint;
};

// Builds a hint from a kind and an optional subject.
CrashHint h(const char* kind, std::optional<std::string> subject = std::nullopt) { return {kind, subject}; }

TEST(Crash, RulesInTableOrder) {
    // In the first case the out-of-memory line comes first, yet the java_too_old rule wins.
    const std::vector<Case> cases = {
        {{"x", "java.lang.OutOfMemoryError: Java heap space", "java.lang.UnsupportedClassVersionError: y"}, 1,
         h("java_too_old")},  // the earlier rule wins over the earlier line
        {{"foo has been compiled by a more recent version of the Java Runtime (class file version 65.0)"}, 1,
         h("java_too_old")},
        {{"class jdk.internal.loader.ClassLoaders$AppClassLoader cannot be cast to class java.net.URLClassLoader"},
         1, h("java_too_new")},
        {{"GC overhead limit exceeded"}, 1, h("out_of_memory")},
        {{"Mixin apply failed mymod.mixins.json:X", "Incompatible mods found!"}, 1, h("incompatible_mods")},
        {{"Incompatible mod set!"}, 1, h("incompatible_mods")},
        {{"[Fenster 2] GLFW error 65542"}, -1073741819, h("graphics")},  // lines before the exit status
        {{"Failed to create window"}, std::nullopt, h("graphics")},
        {{"Pixel format not accelerated"}, 1, h("graphics")},
        {{"OpenGL 2.1", "later: feature not supported"}, 1, h("graphics")},
        {{"not supported yet", "OpenGL 2.1"}, 1, h("graphics")},
        {{"OpenGL 4.6 ready"}, 1, std::nullopt},
        {{"found duplicate mods: a, b"}, 1, std::nullopt},  // case-sensitive
        {{}, 137, h("killed")},
        {{}, 139, h("killed")},
        {{}, -1073741819, h("killed")},
        {{"all fine"}, 137, h("killed")},
        {{}, 1, std::nullopt},
        {{}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(analyze_crash(c.lines, c.exit_code), c.hint) << (c.lines.empty() ? "" : c.lines.front());
}

TEST(Crash, SubjectsAreTakenFromTheMatchingLine) {
    const std::string word_100(100, 'w');
    // The subject is the word after the missing-mod text, the quoted name after the first ` of `
    // that follows ` requires `, or the back-quoted mod. For duplicate mods it is the text after
    // the colon, leading space kept; for a mixin conflict it is the mixin name or the quoted
    // config.
    const std::vector<Case> cases = {
        {{"Could not find required mod: sodium (any version)"}, 1, h("missing_dependency", "sodium")},
        {{"Mod 'Fabric API' (fabric-api) 0.92.0 requires version 1.20.1 of 'Minecraft' (minecraft), but only the "
          "wrong version is present"},
         1, h("missing_dependency", "Minecraft")},
        {{"Mod 'A' requires any version of fabric-api, which is missing"}, 1, h("missing_dependency", "fabric-api")},
        {{"Mod 'A' of pack requires version 2"}, 1, h("missing_dependency")},  // no " of " after " requires "
        {{"Mod x requires a of b requires c of d"}, 1, h("missing_dependency", "b")},
        {{"first line", "Mod 'B' requires mod `cloth-config`."}, 1, h("missing_dependency", "cloth-config")},
        {{"Missing or unsupported mandatory dependencies:"}, 1, h("missing_dependency")},
        {{"Found duplicate mods:"}, 1, h("duplicate_mods")},
        {{"Duplicate mods: [a.jar, b.jar]"}, 1, h("duplicate_mods", " [a.jar, b.jar]")},
        {{"Mixin apply failed foo.mixins.json:MixinBar from mod foo"}, 1, h("mod_conflict", "MixinBar")},
        {{"InvalidMixinException in Mixin config 'cfg.json'"}, 1, h("mod_conflict", "cfg.json")},
        {{"MixinApplyError"}, 1, h("mod_conflict")},
        {{"Could not find required mod: " + word_100}, 1, h("missing_dependency", std::string(80, 'w'))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(analyze_crash(c.lines, c.exit_code), c.hint) << c.lines.back();
}

TEST(Crash, HintJson) {
    // An absent subject is written as JSON null.
    EXPECT_EQ(json::dump_compact(h("out_of_memory").to_json()), R"({"kind":"out_of_memory","subject":null})");
    EXPECT_EQ(json::dump_compact(h("mod_conflict", "X").to_json()), R"({"kind":"mod_conflict","subject":"X"})");
}

}  // namespace
}  // namespace qm::session
