#include "av1_text.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Av1Text {
    bool loaded = false;
    bool ok = false;
    std::vector<std::string> chapters;
};

Av1Text &text() {
    static Av1Text t;
    if (t.loaded) return t;
    t.loaded = true;
    const std::string dir = std::string(QUOLT_SHARED_DIR) + "/av1-spec";
    DIR *d = opendir(dir.c_str());
    if (!d) return t;
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        const size_t n = strlen(e->d_name);
        if (n > 3 && !strcmp(e->d_name + n - 3, ".md")) names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        FILE *f = fopen((dir + "/" + name).c_str(), "rb");
        if (!f) continue;
        std::string s;
        char buf[65536];
        size_t got;
        while ((got = fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, got);
        fclose(f);
        t.chapters.push_back(std::move(s));
    }
    t.ok = !t.chapters.empty();
    return t;
}

bool is_ident(char c) { return isalnum((unsigned char)c) || c == '_'; }

// Position just after the opening brace of the definition of `name`, or npos.
size_t find_definition(const std::string &s, const char *name) {
    const size_t len = strlen(name);
    for (size_t pos = s.find(name); pos != std::string::npos; pos = s.find(name, pos + 1)) {
        // The name must start a line (after indentation) and be followed by '['.
        size_t b = pos;
        while (b > 0 && (s[b - 1] == ' ' || s[b - 1] == '\t')) b--;
        if (b > 0 && s[b - 1] != '\n') continue;
        size_t i = pos + len;
        if (i < s.size() && is_ident(s[i])) continue;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
        if (i >= s.size() || s[i] != '[') continue;
        const size_t eq = s.find('=', i);
        const size_t nl = s.find('\n', i);
        if (eq == std::string::npos || eq > nl) continue;
        size_t j = eq + 1;
        while (j < s.size() && isspace((unsigned char)s[j])) j++;
        if (j < s.size() && s[j] == '{') return j + 1;
    }
    return std::string::npos;
}

}  // namespace

bool quolt_test_av1_text_available() { return text().ok; }

bool quolt_test_av1_table(const char *name, std::vector<int> *values, QuoltAv1WordFn word) {
    values->clear();
    const Av1Text &t = text();
    for (const std::string &s : t.chapters) {
        size_t i = find_definition(s, name);
        if (i == std::string::npos) continue;
        int depth = 1;
        while (i < s.size() && depth > 0) {
            const char c = s[i];
            if (c == '{') {
                depth++, i++;
            } else if (c == '}') {
                depth--, i++;
            } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
                while (i < s.size() && s[i] != '\n') i++;
            } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
                const size_t e = s.find("*/", i + 2);
                if (e == std::string::npos) return false;
                i = e + 2;
            } else if (c == '-' || isdigit((unsigned char)c)) {
                bool neg = false;
                if (c == '-') {
                    neg = true;
                    i++;
                    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
                    if (i >= s.size() || !isdigit((unsigned char)s[i])) return false;
                }
                long v = 0;
                while (i < s.size() && isdigit((unsigned char)s[i])) v = v * 10 + (s[i++] - '0');
                values->push_back((int)(neg ? -v : v));
            } else if (isalpha((unsigned char)c) || c == '_') {
                const size_t b = i;
                while (i < s.size() && is_ident(s[i])) i++;
                const std::string w = s.substr(b, i - b);
                int v;
                if (!word || !word(w.c_str(), &v)) return false;
                values->push_back(v);
            } else {
                i++;
            }
        }
        return depth == 0;
    }
    return false;
}
