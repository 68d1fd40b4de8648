#ifndef HALVO_POSTFIX_TABLEFILTERS_H
#define HALVO_POSTFIX_TABLEFILTERS_H

// Filters of the filtered table rewrite (FilterTable.h).
//
// An element filter is a small copyable value callable on one element (a
// string it may change in place); it answers keep (true) or drop (false).
// A line filter offers filterLine(line): it
// may rewrite the line (given without its line feed) and answers whether the
// line is written.
//
// Record lines: a blank is a space or a tab. The key is what precedes the
// first blank; the value text runs from the first non-blank after the key to
// the last non-blank of the line. A line without a blank is reported on
// std::clog ("invalid key/value '<line>'") and left out; a key without a
// value text is left out silently. A kept line is written back as the key,
// one space and the value text.

#include <string>

namespace halvo {
namespace mail {
namespace postfix {
namespace database {

namespace detail {

// Cuts a record line into key and value text. Returns false, after the
// message for a line without a blank, when there is no key; `hasValue` tells
// whether a value text follows the key.
bool splitRecordLine(const std::string& line, std::string& key, std::string& value, bool& hasValue);

}  // namespace detail

// Applies an element filter to each element of a value list and joins the
// survivors with ", ".
template <class ElementFilter>
struct ValueListFilter {
    explicit ValueListFilter(const ElementFilter& filter) : elementFilter(filter) {}

    // A comma or one of the six ASCII white-space characters; bytes of 128
    // and above never separate.
    static bool isListSep(char c)
    {
        return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    // Cuts the value text at runs of separators (a leading or trailing run
    // gives an empty first or last element), keeps the elements the filter
    // keeps, in order, joined by ", ". False when nothing is left; the value
    // is then unchanged.
    bool filterList(std::string& value)
    {
        std::string result;
        std::string element;
        std::string::size_type start = 0;
        for (;;) {
            std::string::size_type end = start;
            while (end < value.size() && !isListSep(value[end]))
                ++end;
            element.assign(value, start, end - start);
            if (elementFilter(element)) {
                if (!result.empty())
                    result += ", ";
                result += element;
            }
            if (end == value.size())
                break;
            while (end < value.size() && isListSep(value[end]))
                ++end;
            start = end;
        }
        if (result.empty())
            return false;
        value.swap(result);
        return true;
    }

    ElementFilter elementFilter;
};

// One element filter for the key and for every element of the value list. A
// key it drops drops the whole record.
template <class ElementFilter>
struct ElementsFilter {
    explicit ElementsFilter(const ElementFilter& filter) : keyFilter(filter), valueFilter(filter) {}

    bool filterLine(std::string& line)
    {
        std::string key, value;
        bool hasValue = false;
        if (!detail::splitRecordLine(line, key, value, hasValue))
            return false;
        if (!keyFilter(key))
            return false;
        if (!hasValue || !valueFilter.filterList(value))
            return false;
        line = key + ' ' + value;
        return true;
    }

    ElementFilter keyFilter;
    ValueListFilter<ElementFilter> valueFilter;
};

// One filter for the key and one for the whole value text, which keeps its
// inner separators. A key or a value that its filter drops drops the record.
template <class KeyFilter, class ValueFilter>
struct KeyValueFilter {
    KeyValueFilter(const KeyFilter& keys, const ValueFilter& values) : keyFilter(keys), valueFilter(values) {}

    bool filterLine(std::string& line)
    {
        std::string key, value;
        bool hasValue = false;
        if (!detail::splitRecordLine(line, key, value, hasValue))
            return false;
        if (!keyFilter(key))
            return false;
        if (!hasValue || !valueFilter(value))
            return false;
        line = key + ' ' + value;
        return true;
    }

    KeyFilter keyFilter;
    ValueFilter valueFilter;
};

// Replaces an element equal to `from` by `to`, and `from` followed by a slash
// by `to` followed by a slash; keeps every element. The elements it renames
// are names and the paths made of them, so they are compared in their folded
// form (names::sameName), as postmap stores the keys. Both strings belong to
// the caller and must outlive the filter.
struct ReplaceElementFilterRef {
    ReplaceElementFilterRef(const std::string& fromText, const std::string& toText) : from(fromText), to(toText) {}
    // A temporary would be gone before the filter runs.
    ReplaceElementFilterRef(std::string&&, const std::string&) = delete;
    ReplaceElementFilterRef(const std::string&, std::string&&) = delete;
    ReplaceElementFilterRef(std::string&&, std::string&&) = delete;

    bool operator()(std::string& element) const;

    const std::string& from;
    const std::string& to;
};

// Keeps every element unchanged.
struct PassThroughElementFilterRef {
    bool operator()(std::string&) const { return true; }
};

}  // namespace database
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
