// trace_report: the report over a pipeline trace of a QUOLT_TRACE build.
//   QUOLT_TRACE=trace.txt build-trace/quolt IN -o /dev/null --threads 8
//   build-trace/trace_report [--frames] trace.txt
// --frames adds a line per frame of the CDF chain, --path a line per run of
// the critical path.
#include <cstdio>
#include <cstring>
#include <string>

#include "trace_report.h"

int main(int argc, char **argv) {
    bool per_frame = false, path_lines = false;
    const char *path = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--frames")) per_frame = true;
        else if (!strcmp(argv[i], "--path")) path_lines = true;
        else if (!path && argv[i][0] != '-') path = argv[i];
        else {
            fprintf(stderr, "usage: trace_report [--frames] [--path] TRACE\n");
            return 2;
        }
    }
    if (!path) {
        fprintf(stderr, "usage: trace_report [--frames] [--path] TRACE\n");
        return 2;
    }
    FILE *const f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "trace_report: cannot open %s\n", path);
        return 1;
    }
    trace_report::Trace t;
    std::string error;
    const bool ok = trace_report::parse(f, &t, &error);
    fclose(f);
    if (!ok) {
        fprintf(stderr, "trace_report: %s: %s\n", path, error.c_str());
        return 1;
    }
    if (t.runs.empty()) {
        fprintf(stderr, "trace_report: %s holds no task runs\n", path);
        return 1;
    }
    const trace_report::Report r = trace_report::analyse(&t);
    trace_report::print(r, stdout, per_frame, path_lines);
    return 0;
}
