#ifndef HALVO_FOUNDATION_ERRORS_ERRORSTREAM_H
#define HALVO_FOUNDATION_ERRORS_ERRORSTREAM_H

#include <cstddef>
#include <ios>
#include <ostream>
#include <streambuf>
#include <string>

namespace halvo {

// Every character goes to std::cerr at once and is kept; a flush (sync)
// copies the kept text to std::cout and forgets it. The destructor flushes
// too, so kept text reaches stdout at process exit.
class UtilityErrorStreamBuf : public std::streambuf {
public:
    UtilityErrorStreamBuf();
    ~UtilityErrorStreamBuf() override;

protected:
    int_type overflow(int_type character) override;
    int sync() override;

private:
    std::string kept_;
};

// The process-wide error stream: write to halvo::utilityErrorStream.
// std::endl (or flush()) repeats everything written since the last flush on
// stdout.
class UtilityErrorStream : public std::ostream {
public:
    UtilityErrorStream();
    ~UtilityErrorStream() override;

private:
    // Keeps std::cerr and std::cout usable until the buffer's last flush.
    std::ios_base::Init standardStreams_;
    UtilityErrorStreamBuf buffer_;
};

// Constructed before, and destroyed after, every ordinary static object of
// the program, so static constructors and destructors may write to it too.
extern UtilityErrorStream utilityErrorStream;

// A captured call stack of up to 11 return addresses; printing leaves out
// the skip count innermost frames.
class Traceback {
public:
    static const int maxFrames = 11;

    explicit Traceback(int skip = 0);
    explicit Traceback(unsigned skip);
    Traceback(const Traceback& other);
    Traceback& operator=(const Traceback& other);
    virtual ~Traceback();

    int frameCount() const noexcept { return frameCount_; }
    unsigned skipCount() const noexcept { return skip_; }
    void* frame(int index) const noexcept { return frames_[index]; }

private:
    friend std::ostream& printTraceback(std::ostream& out, const Traceback& traceback);

    void capture(unsigned skip);

    int frameCount_;
    unsigned skip_;
    void* frames_[maxFrames];
    mutable char** symbols_;  // from backtrace_symbols, released with free()
};

// "Traceback:" and one TAB-indented symbol line per frame (the function name
// demangled), or "Traceback addresses:" and the bare addresses when no symbol
// lines can be had or nothing is left after the skip. Returns out.
std::ostream& printTraceback(std::ostream& out, const Traceback& traceback);

// One symbol line with the text between its first "(" and the next "+"
// demangled, when both exist and demangling succeeds; otherwise the line
// unchanged. buffer and length are the demangler's reusable buffer (start
// with nullptr and 0; release buffer with free()).
std::string demangleSymbolLine(const char* line, char*& buffer, std::size_t& length);

}  // namespace halvo

#endif
