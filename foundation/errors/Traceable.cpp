/*
 * Implements exceptions that carry a tag, a format with bound arguments, an occurrence identifier
 * and optionally a cause. Visitors receive these parts through accept, which walks into the cause
 * after the outer exception's own parts. Copying and cloning keep the whole chain.
 */
#include "foundation/errors/Traceable.h"

#include <cstdlib>

Cloneable::~Cloneable() {}

namespace halvo {

ExVisitor::~ExVisitor() {}

ExVisitable::~ExVisitable() {}

namespace {

std::string newOccurrenceIdentifier() {
    static const char digits[] = "0123456789abcdef";
    std::string identifier = "xxxxxxxx-xxxx-4xxx-8xxx-xxxxxxxxxxxx";
    // Only the 30 "x" places are filled, so the fixed "4" and "8" stay as they are.
    for (char& c : identifier)
        if (c == 'x')
            c = digits[std::rand() & 15];
    return identifier;
}

}  // namespace

ExTraceable::ExTraceable(const std::string& tag, const std::string& format, int attribute)
    : Error(tag), format_(format),
      identifier_(newOccurrenceIdentifier()), attribute_(attribute) {}

// The identifier is copied, not drawn anew, so a clone still names the same occurrence.
ExTraceable::ExTraceable(const ExTraceable& other)
    : Cloneable(other), ExVisitable(other), Error(other),
      format_(other.format_), message_(other.message_),
      identifier_(other.identifier_), attribute_(other.attribute_) {}

ExTraceable::~ExTraceable() noexcept {}

ExTraceable* ExTraceable::clone() const { return new ExTraceable(*this); }

const char* ExTraceable::what() const noexcept {
    try {
        std::string text;
        try {
            text = format_.str();
        } catch (const boost::io::format_error&) {
            // Fewer arguments bound than placeholders: what() must not throw,
            // so the missing ones are left empty.
            boost::format lenient(format_);
            // The leniency is set on a copy, so format_ keeps throwing for wrong argument counts.
            lenient.exceptions(boost::io::no_error_bits);
            text = lenient.str();
        }
        message_.assign(text.c_str());
    } catch (...) {
        // Out of memory: the previous text, if any, is all there is.
    }
    return message_.c_str();
}

void ExTraceable::accept(ExVisitor& visitor) const {
    // The qualified call gets the tag stored in the base; a plain what() would give the formatted
    // message.
    visitor.visitTag(std::runtime_error::what());
    visitor.visitIdentifier(identifier_);
    visitor.visitAttribute(attribute_);
    visitor.visitMessage(what());
}

ExTaggedIncludable::ExTaggedIncludable(const std::string& tag, const std::string& format,
                                       int attribute, const ExTraceable* included)
    : ExTraceable(tag, format, attribute),
      included_(included ? included->clone() : nullptr) {}

// Cloning through the virtual clone() keeps the cause's real type and gives each copy its own, as
// the unique_ptr requires.
ExTaggedIncludable::ExTaggedIncludable(const ExTaggedIncludable& other)
    : ExTraceable(other),
      included_(other.included_ ? other.included_->clone() : nullptr) {}

ExTaggedIncludable::~ExTaggedIncludable() noexcept {}

ExTaggedIncludable* ExTaggedIncludable::clone() const {
    return new ExTaggedIncludable(*this);
}

void ExTaggedIncludable::accept(ExVisitor& visitor) const {
    ExTraceable::accept(visitor);
    if (included_) {
        visitor.visitIncludedStart();
        // The call is virtual, so a cause with a cause of its own announces that one with another
        // visitIncludedStart().
        included_->accept(visitor);
    }
}

}  // namespace halvo
