// A stand-in for the maps tool in the viewer core's Windows tests: writes
// the arguments it was given, one a line, to the file that QZ_STANDIN_ARGS
// names, writes a line on its standard output and exits with the code
// QZ_STANDIN_EXIT gives (0 without it).
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (const char* out = getenv("QZ_STANDIN_ARGS")) {
        if (FILE* f = fopen(out, "wb")) {
            for (int i = 1; i < argc; i++) fprintf(f, "%s\n", argv[i]);
            fclose(f);
        }
    }
    printf("relyst stand-in on stdout\n");
    fflush(stdout);
    const char* code = getenv("QZ_STANDIN_EXIT");
    return code ? atoi(code) : 0;
}
