// Formatted output on the output and error streams, kept in order.
#include "driver/console.h"

#include <cstdarg>
#include <cstdio>

#include "stream/stream.h"
#include "stream/progress_marks.h"

namespace zr {

void printOut(const char* format, ...) {
    // Progress marks still held back go out first, so this text cannot overtake them.
    flushProgressMarks();
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

namespace {

// One pointer per thread, so a capturing worker leaves the other threads' printing alone.
thread_local std::string* tlCapture = nullptr;

}  // namespace

void printErr(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (tlCapture) {
        // Measuring uses up a va_list, so it runs on a copy and args stays fresh for the real
        // formatting.
        va_list again;
        va_copy(again, args);
        const int n = std::vsnprintf(nullptr, 0, format, again);
        va_end(again);
        if (n > 0) {
            const size_t at = tlCapture->size();
            // The extra byte takes vsnprintf's NUL and is then cut off: 2 characters after 5 grow
            // the string to 8, then 7.
            tlCapture->resize(at + (size_t)n + 1);
            std::vsnprintf(tlCapture->data() + at, (size_t)n + 1, format, args);
            tlCapture->resize(at + (size_t)n);
        }
        va_end(args);
        return;
    }
    std::fflush(stdout);
    // Formatted first, then handed over whole, in order with the marks.
    char text[1024];
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    // n excludes the NUL, so 1023 characters still fit in text and 1024 take the longer path.
    if (n >= (int)sizeof text) {
        std::string longer((size_t)n + 1, '\0');
        std::vsnprintf(longer.data(), longer.size(), format, again);
        emitErrorText(longer.data(), (size_t)n);
    } else if (n > 0) {
        emitErrorText(text, (size_t)n);
    }
    va_end(again);
    va_end(args);
}

// Only the pointer is kept: the string must outlive the capture.
void captureErrorStream(std::string* into) { tlCapture = into; }

}  // namespace zr
