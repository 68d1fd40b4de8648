/*
 * Defines the grammar objects once; the last two refer to the first two when parsing.
 */
#include "postfix/LineParsers.h"

namespace halvo {
namespace parser {

const EmptyLineGrammar empty_line_parser;
const CommentsGrammar comments_parser;
const CommentsLineGrammar comments_line_parser;
const ContinuousSpacesGrammar continuous_spaces_parser;

}  // namespace parser
}  // namespace halvo
