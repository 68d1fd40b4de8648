/*
 * Gives the program a stream that shows text on stderr at once and repeats it on stdout at the
 * next flush, and a call-stack record that can be printed to any stream. A Traceback captures bare
 * addresses when constructed; printTraceback turns them into symbol lines on first use and keeps
 * those in the object for later prints.
 */
#include "foundation/errors/ErrorStream.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include <cxxabi.h>
#include <execinfo.h>

namespace halvo {

UtilityErrorStreamBuf::UtilityErrorStreamBuf() {}

UtilityErrorStreamBuf::~UtilityErrorStreamBuf() {
    // Whatever was written without a flush still reaches stdout.
    sync();
}

// No put area is ever set up, so the base class hands over each written character here.
UtilityErrorStreamBuf::int_type UtilityErrorStreamBuf::overflow(int_type character) {
    if (traits_type::eq_int_type(character, traits_type::eof()))
        return traits_type::eof();
    const char c = traits_type::to_char_type(character);
    std::cerr.put(c);
    kept_ += c;
    return character;
}

int UtilityErrorStreamBuf::sync() {
    std::cerr.flush();
    std::cout.write(kept_.data(), static_cast<std::streamsize>(kept_.size()));
    std::cout.flush();
    kept_.clear();
    return 0;
}

// The base starts without a buffer because buffer_ is constructed after it; rdbuf() attaches it
// and clears the error state the null buffer caused.
UtilityErrorStream::UtilityErrorStream() : std::ostream(nullptr) { rdbuf(&buffer_); }

UtilityErrorStream::~UtilityErrorStream() {}

// Before the ordinary static objects of every file, after them at exit.
UtilityErrorStream utilityErrorStream __attribute__((init_priority(200)));

// Inlined into the constructors, so that the first captured frame is the
// constructor's caller side and not a helper of its own.
inline __attribute__((always_inline)) void Traceback::capture(unsigned skip) {
    std::memset(frames_, 0, sizeof frames_);
    frameCount_ = backtrace(frames_, maxFrames);
    if (frameCount_ < 0)
        frameCount_ = 0;
    // Bounding the skip keeps the count in printTraceback from going negative: a skip of -1
    // becomes a huge unsigned value and so leaves out every frame.
    skip_ = skip > static_cast<unsigned>(frameCount_) ? static_cast<unsigned>(frameCount_) : skip;
}

// Both forms behave alike: the signed count is taken as the same bits unsigned.
Traceback::Traceback(int skip) : symbols_(nullptr) { capture(static_cast<unsigned>(skip)); }

Traceback::Traceback(unsigned skip) : symbols_(nullptr) { capture(skip); }

// The symbol lines are not shared, since each object frees its own; a copy looks them up again
// when printed.
Traceback::Traceback(const Traceback& other)
    : frameCount_(other.frameCount_), skip_(other.skip_), symbols_(nullptr) {
    std::memcpy(frames_, other.frames_, sizeof frames_);
}

Traceback& Traceback::operator=(const Traceback& other) {
    if (this != &other) {
        std::free(symbols_);
        symbols_ = nullptr;
        frameCount_ = other.frameCount_;
        skip_ = other.skip_;
        std::memcpy(frames_, other.frames_, sizeof frames_);
    }
    return *this;
}

Traceback::~Traceback() { std::free(symbols_); }


std::string demangleSymbolLine(const char* line, char*& buffer, std::size_t& length) {
    std::string text = line;
    const std::string::size_type open = text.find('(');
    if (open == std::string::npos)
        return text;
    const std::string::size_type plus = text.find('+', open);
    if (plus == std::string::npos)
        return text;
    // For "prog(_ZN3foo3barEv+0x1a)" this is "_ZN3foo3barEv", and the line becomes
    // "prog(foo::bar()+0x1a)".
    const std::string mangled = text.substr(open + 1, plus - open - 1);
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled.c_str(), buffer, &length, &status);
    if (status != 0 || demangled == nullptr)
        return text;
    // The demangler may have reallocated the buffer, so the caller's pointer must follow or the
    // next call would pass freed memory.
    buffer = demangled;
    text.replace(open + 1, plus - open - 1, demangled);
    return text;
}

std::ostream& printTraceback(std::ostream& out, const Traceback& traceback) {
    const int frames = traceback.frameCount_;
    const unsigned skip = traceback.skip_;
    const int count = frames - static_cast<int>(skip);
    if (traceback.symbols_ == nullptr && frames > 0)
        traceback.symbols_ = backtrace_symbols(traceback.frames_, frames);
    // With 5 frames and a skip of 2, count is 3 and indexes 2 to 4 are printed.
    if (traceback.symbols_ != nullptr && skip < static_cast<unsigned>(frames)) {
        out << "Traceback:" << std::endl;
        char* buffer = nullptr;
        std::size_t length = 0;
        for (int i = 0; i < count; ++i)
            out << '\t' << demangleSymbolLine(traceback.symbols_[skip + i], buffer, length)
                << std::endl;
        std::free(buffer);
    } else {
        out << "Traceback addresses:" << std::endl;
        for (int i = 0; i < count; ++i)
            out << '\t' << traceback.frames_[skip + i] << std::endl;
    }
    return out;
}

}  // namespace halvo
