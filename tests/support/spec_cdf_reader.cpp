/*
 * Looks up a named table in the reference text and flattens its nested braces into one list of
 * ints. The text is loaded on the first lookup and kept in a static string that later lookups
 * share. A lookup finds the line starting with the name, jumps to the brace after the equals sign
 * and walks characters until the braces balance.
 */
#include "spec_cdf_reader.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const std::string *tables_text() {
    static bool loaded = false;
    static std::string text;
    if (!loaded) {
        // Set before the open, so a missing file is tried once and later calls return null without
        // touching the disk.
        loaded = true;
        FILE *f = fopen(QUOLT_SHARED_DIR "/av1-spec/10.additional.tables.md", "rb");
        if (f) {
            char buf[65536];
            size_t got;
            while ((got = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, got);
            fclose(f);
        }
    }
    return text.empty() ? nullptr : &text;
}

}  // namespace

bool quolt_test_spec_cdf_table(const char *name, std::vector<int> *values) {
    values->clear();
    const std::string *t = tables_text();
    if (!t) return false;
    const std::string &s = *t;
    // The bracket keeps a name from matching a longer one that begins with it; the loop below also
    // rejects matches that are not at a line start.
    const std::string key = std::string(name) + "[";
    size_t pos = s.find(key);
    while (pos != std::string::npos && pos > 0 && s[pos - 1] != '\n') pos = s.find(key, pos + 1);
    if (pos == std::string::npos) return false;
    // With no equals sign the inner find gives npos, and a search from npos finds nothing, so the
    // one check below covers both cases.
    size_t i = s.find('{', s.find('=', pos));
    if (i == std::string::npos) return false;
    int depth = 0;
    do {
        const char c = s[i];
        if (c == '{') {
            depth++, i++;
        } else if (c == '}') {
            depth--, i++;
        } else if (isdigit((unsigned char)c)) {
            // One entry: a product of decimal factors.
            long v = 1;
            for (;;) {
                long f = 0;
                while (i < s.size() && isdigit((unsigned char)s[i])) f = f * 10 + (s[i++] - '0');
                // For "128*128", v goes from 1 to 128 to 16384, and only then is one value stored.
                v *= f;
                while (i < s.size() && s[i] == ' ') i++;
                if (i < s.size() && s[i] == '*') {
                    i++;
                    while (i < s.size() && s[i] == ' ') i++;
                    if (i >= s.size() || !isdigit((unsigned char)s[i])) return false;
                    continue;
                }
                break;
            }
            values->push_back((int)v);
        } else if (c == ',' || isspace((unsigned char)c)) {
            i++;
        } else {
            return false;
        }
    } while (depth > 0 && i < s.size());
    return depth == 0;
}
