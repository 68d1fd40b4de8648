#ifndef HALVO_FOUNDATION_ERRORS_TRACEABLE_H
#define HALVO_FOUNDATION_ERRORS_TRACEABLE_H

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <boost/format.hpp>

#include "foundation/errors/Error.h"

// An object that can copy itself without its caller knowing its type.
class Cloneable {
public:
    virtual ~Cloneable();
    // A new heap copy of the most derived type, owned by the caller.
    virtual Cloneable* clone() const = 0;
};

namespace halvo {

// Receives the parts of a traceable exception, one call per part, in the
// order that ExVisitable::accept documents for each class.
class ExVisitor {
public:
    virtual ~ExVisitor();
    virtual void visitTag(const std::string& tag) = 0;
    virtual void visitIdentifier(const std::string& identifier) = 0;
    virtual void visitMessage(const std::string& message) = 0;
    virtual void visitFunction(const std::string& function) = 0;
    virtual void visitFile(const std::string& file) = 0;
    virtual void visitLine(int line) = 0;
    // The parts that follow belong to the included exception.
    virtual void visitIncludedStart() = 0;
    virtual void visitAttribute(int attribute) = 0;
};

class ExVisitable {
public:
    virtual ~ExVisitable();
    virtual void accept(ExVisitor& visitor) const = 0;
};

// An exception with a tag naming the kind of failure (the runtime_error
// message, see tag()), a message built from a Boost format text with
// positional arguments ("%1%", "%2%", ...), an identifier unique to each
// occurrence (36 characters, "xxxxxxxx-xxxx-4xxx-8xxx-xxxxxxxxxxxx" with
// lower-case hexadecimal digits from rand()) and an attribute handed only to
// visitors.
//
// Arguments are bound after construction, one per placeholder, with %:
//     throw halvo::Exc<&Tag>("Tag", "%1% failed: %2%", 30, ...) % cmd % code;
// The % operator keeps the most derived type, so the throw copies the right
// class.
class ExTraceable : public Cloneable, public ExVisitable, public Error {
public:
    ExTraceable(const std::string& tag, const std::string& format, int attribute);
    ExTraceable(const ExTraceable& other);
    ExTraceable& operator=(const ExTraceable&) = delete;
    ~ExTraceable() noexcept override;

    ExTraceable* clone() const override;
    // The format with its bound arguments, formatted anew on every call and
    // cut at its first NUL character. The text stays valid until the next
    // call or the end of the object.
    const char* what() const noexcept override;
    // Tag, identifier, attribute, then what() of the most derived type.
    void accept(ExVisitor& visitor) const override;

    // Binds the next positional argument.
    template <class T>
    void bind(const T& argument) { format_ % argument; }

    std::string tag() const { return std::runtime_error::what(); }
    const std::string& identifier() const noexcept { return identifier_; }
    int attribute() const noexcept { return attribute_; }

private:
    boost::format format_;
    mutable std::string message_;
    std::string identifier_;
    int attribute_;
};

// A traceable exception that may include another one, its cause. Copies and
// clones own a clone of the included exception.
class ExTaggedIncludable : public ExTraceable {
public:
    ExTaggedIncludable(const std::string& tag, const std::string& format, int attribute,
                       const ExTraceable* included = nullptr);
    ExTaggedIncludable(const ExTaggedIncludable& other);
    ~ExTaggedIncludable() noexcept override;

    ExTaggedIncludable* clone() const override;
    // The parts of ExTraceable; then, when there is an included exception,
    // visitIncludedStart() and the included exception's own accept().
    void accept(ExVisitor& visitor) const override;

    // The included exception, or null.
    const ExTraceable* included() const noexcept { return included_.get(); }

private:
    std::unique_ptr<ExTraceable> included_;
};

// A concrete traceable exception, distinguished by the address of a tag
// object (the command-execution failure is Exc<&halvo::ExecCmd::Failed>),
// with the source position of the raise: the raising function's full
// signature, a file name and a line.
template <const bool* Tag>
class Exc : public ExTaggedIncludable {
public:
    Exc(const std::string& tag, const std::string& format, int attribute,
        const std::string& function, const std::string& file, int line,
        const ExTraceable* included = nullptr)
        : ExTaggedIncludable(tag, format, attribute, included),
          function_(function), file_(file), line_(line) {}
    ~Exc() noexcept override {}

    Exc* clone() const override { return new Exc(*this); }
    // Function, file and line; then the parts of ExTaggedIncludable.
    void accept(ExVisitor& visitor) const override {
        visitor.visitFunction(function_);
        visitor.visitFile(file_);
        visitor.visitLine(line_);
        ExTaggedIncludable::accept(visitor);
    }

    const std::string& function() const noexcept { return function_; }
    const std::string& file() const noexcept { return file_; }
    int line() const noexcept { return line_; }

private:
    std::string function_;
    std::string file_;
    int line_;
};

// exception % argument: binds the argument and yields the exception with its
// own type (an lvalue also for a temporary, valid to the end of the full
// expression, so that "throw E(...) % a % b" throws an E).
template <class E, class T,
          class = std::enable_if_t<std::is_base_of<ExTraceable, std::decay_t<E>>::value>>
std::decay_t<E>& operator%(E&& exception, const T& argument) {
    exception.bind(argument);
    return exception;
}

}  // namespace halvo

#endif
