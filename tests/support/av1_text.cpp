/*
 * Loads the markdown chapters once, on the first query, and answers later queries from memory.
 * Loading also scans the table rows for name and number pairs, which become the symbol map. A
 * table query searches the chapters in name order for a definition, then parses its braces into
 * one flat list, looking up identifiers in that map. The CDF query is a table query with a size
 * check and a narrowing copy on top.
 */
#include "av1_text.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

struct Av1Text {
    // Set once loading was tried, even if it failed; ok tells whether a chapter was read.
    bool loaded = false;
    bool ok = false;
    std::vector<std::string> chapters;
    std::map<std::string, int> symbols;
};

bool is_ident(char c) { return isalnum((unsigned char)c) || c == '_'; }

std::string trim(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && isspace((unsigned char)s[b])) b++;
    while (e > b && isspace((unsigned char)s[e - 1])) e--;
    return s.substr(b, e - b);
}

// Capitals, digits and underscores, starting with a capital, so header cells such as "Value" are
// not taken for constants.
bool is_name(const std::string &s) {
    if (s.empty() || !isupper((unsigned char)s[0])) return false;
    for (char c : s)
        if (!(isupper((unsigned char)c) || isdigit((unsigned char)c) || c == '_')) return false;
    return true;
}

bool is_number(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isdigit((unsigned char)c)) return false;
    return true;
}

// Table rows "| `NAME` | value | ...", "| value | NAME" and "| NAME | value".
void collect_symbols(Av1Text &t) {
    // Names are erased after the scan, not on the spot: with values 1, 2, 1, an early erase would
    // let the third row bring the name back.
    std::set<std::string> conflicting;
    for (const std::string &s : t.chapters) {
        size_t pos = 0;
        while (pos < s.size()) {
            size_t nl = s.find('\n', pos);
            if (nl == std::string::npos) nl = s.size();
            const std::string line = s.substr(pos, nl - pos);
            pos = nl + 1;
            if (line.empty() || line[0] != '|') continue;
            std::vector<std::string> cells;
            size_t b = 1;
            for (size_t e; (e = line.find('|', b)) != std::string::npos; b = e + 1)
                cells.push_back(trim(line.substr(b, e - b)));
            // The rest of the line is a cell too, so a closing bar adds an empty one: "| 3 | NAME
            // |" gives three cells and fails the two-cell forms below.
            cells.push_back(trim(line.substr(b)));
            if (cells.size() < 2) continue;
            std::string name, value;
            const std::string &c0 = cells[0], &c1 = cells[1];
            // The backquoted form may have further columns; the bare forms need exactly two cells,
            // which keeps wider tables of plain numbers and names out.
            if (c0.size() > 2 && c0.front() == '`' && c0.back() == '`' &&
                is_name(c0.substr(1, c0.size() - 2)) && is_number(c1)) {
                name = c0.substr(1, c0.size() - 2), value = c1;
            } else if (cells.size() == 2 && is_number(c0) && is_name(c1)) {
                name = c1, value = c0;
            } else if (cells.size() == 2 && is_name(c0) && is_number(c1)) {
                name = c0, value = c1;
            } else {
                continue;
            }
            const int v = atoi(value.c_str());
            auto it = t.symbols.find(name);
            if (it == t.symbols.end())
                t.symbols[name] = v;
            else if (it->second != v)
                conflicting.insert(name);
        }
    }
    for (const std::string &n : conflicting) t.symbols.erase(n);
}

// The static object is filled on the first call and shared by the queries. The loaded flag goes up
// before the folder is opened, so a missing folder is not tried again.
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
    // readdir gives no fixed order. Sorting makes the result repeatable when two chapters define
    // the same table, as the first one found is used.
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
    collect_symbols(t);
    return t;
}

// Position just after the opening brace of the definition of `name`, or npos.
size_t find_definition(const std::string &s, const char *name) {
    const size_t len = strlen(name);
    for (size_t pos = s.find(name); pos != std::string::npos; pos = s.find(name, pos + 1)) {
        // The name must start a line (after indentation) and be followed by '['.
        size_t b = pos;
        while (b > 0 && (s[b - 1] == ' ' || s[b - 1] == '\t')) b--;
        if (b > 0 && s[b - 1] != '\n') continue;
        size_t i = pos + len;
        // Rejects a longer name that merely begins with this one.
        if (i < s.size() && is_ident(s[i])) continue;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
        if (i >= s.size() || s[i] != '[') continue;
        const size_t eq = s.find('=', i);
        const size_t nl = s.find('\n', i);
        // The '=' must be on the line of the bracket, which skips mere uses of the name. With no
        // further newline nl is npos, the largest value, and the test still holds.
        if (eq == std::string::npos || eq > nl) continue;
        size_t j = eq + 1;
        while (j < s.size() && isspace((unsigned char)s[j])) j++;
        if (j < s.size() && s[j] == '{') return j + 1;
    }
    return std::string::npos;
}

}  // namespace

bool quolt_test_av1_text_available() { return text().ok; }

// Leaves *value untouched when the name is unknown.
bool quolt_test_av1_symbol(const char *name, int *value) {
    const Av1Text &t = text();
    auto it = t.symbols.find(name);
    if (it == t.symbols.end()) return false;
    *value = it->second;
    return true;
}

// Nested braces are flattened: "{ {1, 2}, {3, 4} }" gives 1, 2, 3, 4. On failure the vector may
// hold the entries read so far, so callers must check the result.
bool quolt_test_av1_table(const char *name, std::vector<int> *values) {
    values->clear();
    const Av1Text &t = text();
    for (const std::string &s : t.chapters) {
        size_t i = find_definition(s, name);
        if (i == std::string::npos) continue;
        // The outer brace is already behind i, so the table ends when depth falls to 0.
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
                // Comments are skipped whole, or digits inside them would count as entries.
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
                // One entry: a decimal number or a product of them ("128*128").
                long v = 1;
                // For "128*128" v goes 1, 128, 16384. The search for '*' runs on j, so i stays
                // just past the last digit when no factor follows.
                for (;;) {
                    long f = 0;
                    while (i < s.size() && isdigit((unsigned char)s[i])) f = f * 10 + (s[i++] - '0');
                    v *= f;
                    size_t j = i;
                    while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) j++;
                    if (j >= s.size() || s[j] != '*') break;
                    j++;
                    while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) j++;
                    if (j >= s.size() || !isdigit((unsigned char)s[j])) return false;
                    i = j;
                }
                // A leading minus applies to the whole product.
                values->push_back((int)(neg ? -v : v));
            } else if (isalpha((unsigned char)c) || c == '_') {
                const size_t b = i;
                while (i < s.size() && is_ident(s[i])) i++;
                const std::string w = s.substr(b, i - b);
                int v;
                if (!quolt_test_av1_symbol(w.c_str(), &v)) return false;
                values->push_back(v);
            } else {
                i++;
            }
        }
        // The first chapter with a definition decides; text that ends inside the braces is a
        // failure.
        return depth == 0;
    }
    return false;
}

bool quolt_test_av1_cdf(const char *name, uint16_t *dst, size_t n) {
    std::vector<int> v;
    if (!quolt_test_av1_table(name, &v) || v.size() != n) return false;
    for (size_t i = 0; i < n; i++) dst[i] = (uint16_t)v[i];
    return true;
}
