// A tool's bash completion script, written from its table of options so that
// it knows every option the tool takes and no other.
#include <string>

#include "tools/cli/options.h"

namespace zibrel::cli {

namespace {

// Every "@NAME@" in `text` replaced by its value.
std::string Filled(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  // Names are filled in one after another in the order of the list, so a value put in early is
  // itself searched for the marks of the names that come later.
  for (const auto& [name, value] : values) {
    const std::string mark = "@" + name + "@";
    // The search goes on behind the value just put in. A value that holds its own mark is
    // therefore left as it is, and the loop comes to an end.
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  }
  return text;
}

// The function walks the words before the one being completed to learn
// whether that one is an option's value (bash makes the "=" of --name=VALUE
// a word of its own) or comes after "--", and then offers what fits.
constexpr const char* Script = R"(# bash completion for @PROGRAM@: its options and their values, and its
# operands. Made by `@PROGRAM@ --bash-completion` from the tool's own
# table of options.
@FUNCTION@()
{
    local longs='@LONGS@'
    local shorts='@SHORTS@'
    # The options that take a value, and of those the ones whose value is a
    # number; the operands are dirs, files or none.
    local values=' @VALUES@ '
    local numbers=' @NUMBERS@ '
    local operands=@OPERANDS@
    local cur=${COMP_WORDS[COMP_CWORD]} word option pending= ended= i
    local -a found
    COMPREPLY=()
    for (( i = 1; i < COMP_CWORD; i++ )); do
        word=${COMP_WORDS[i]}
        if [[ -n $pending ]]; then
            [[ $word == = ]] || pending=
            continue
        fi
        [[ -n $ended ]] && continue
        case $word in
            --) ended=1 ;;
            --*=*) ;;
            --?*)
                # The option, or the one option an abbreviation names.
                found=()
                for option in $longs; do
                    if [[ $option == "$word" ]]; then found=("$option"); break; fi
                    [[ $option == "$word"* ]] && found+=("$option")
                done
                (( ${#found[@]} == 1 )) && [[ $values == *" ${found[0]} "* ]] && pending=${found[0]}
                ;;
            -?) [[ $values == *" $word "* ]] && pending=$word ;;
        esac
    done
    if [[ -n $pending ]]; then
        [[ $cur == = ]] && cur=
        [[ $numbers == *" $pending "* ]] && return 0
        # An option's own values, one a line, matched in any letter case: a
        # value begun with a quote is offered in quotes, any other with its
        # blanks and other special characters escaped.
        local offered= quote= value escaped
        case $pending in
@OFFERS@
        esac
        if [[ -n $offered ]]; then
            [[ $cur == [\"\']* ]] && quote=${cur:0:1} && cur=${cur:1}
            while IFS= read -r value; do
                [[ ${value,,} == "${cur,,}"* ]] || continue
                if [[ -n $quote ]]; then COMPREPLY+=("$quote$value$quote")
                else printf -v escaped '%q' "$value"; COMPREPLY+=("$escaped"); fi
            done <<<"$offered"
            return 0
        fi
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return 0
    fi
    if [[ -z $ended && ( $cur == -* || $operands == none ) ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$longs $shorts" -- "$cur")
        return 0
    fi
    compopt -o filenames 2>/dev/null
    case $operands in
        dirs) mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
        files) mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
    esac
    return 0
} &&
    complete -F @FUNCTION@ @PROGRAM@
)";

// A text inside single quotes in the script.
std::string SingleQuoted(const std::string& text) {
  // A single quote cannot be escaped inside single quotes, so it closes the text, adds an escaped
  // quote and opens the text again: it's becomes 'it'\''s'. Line feeds, blanks and dollar signs
  // need nothing, as the shell takes them literally there.
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  // The blank goes in front of a word once there is text before it, so "--a" and "--b" give "--a
  // --b" with no blank at either end. The script's own quotes add the outer blanks where it looks
  // for a word between two of them.
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

}  // namespace

// One pass over the table sorts the names into the script's word lists and writes a case branch
// for each option with words to offer; Filled then puts them into the template.
std::string OptionParser::BashCompletion() const {
  std::vector<std::string> longs, shorts, values, numbers;
  std::string offers;
  for (const Option& o : options_) {
    const std::string name = "--" + o.name;
    const std::string shortName = o.shortName ? std::string("-") + o.shortName : "";
    longs.push_back(name);
    if (!shortName.empty()) shorts.push_back(shortName);
    // A flag stays out of the value lists, so the script does not take the word after it for its
    // value.
    if (!o.hasValue) continue;
    values.push_back(name);
    if (!shortName.empty()) values.push_back(shortName);
    // A value completes in one of three ways: a list with words gets a case branch here, a number
    // or an empty list goes into `numbers` and offers nothing, and an option with neither is in
    // `values` alone, which leaves it to file names.
    if (o.offers && !o.offers->empty()) {
      std::string lines;
      // One word a line, because the script reads them back line by line; a word may thus contain
      // blanks.
      for (const std::string& word : *o.offers) lines += (lines.empty() ? "" : "\n") + word;
      // An option "color" with the short form 'c' gets the pattern --color|-c. Both are needed,
      // since the script remembers a short option as it was typed and a long one by its full name.
      offers += "            " + name + (shortName.empty() ? "" : "|" + shortName) + ") offered=" +
                SingleQuoted(lines) + " ;;\n";
      continue;
    }
    if (!o.numeric && !o.offers) continue;
    numbers.push_back(name);
    if (!shortName.empty()) numbers.push_back(shortName);
  }
  // The template has its own line end after the offers, so the last branch gives up its own.
  // Without any offers there is nothing to remove, and pop_back must not be called on an empty
  // string.
  if (!offers.empty()) offers.pop_back();
  std::string function = "_" + program_;
  // Only the function's name changes, "my-tool" giving "_my_tool"; the name handed to `complete`
  // keeps its dashes, or it would not match the command typed.
  for (char& c : function)
    if (c == '-') c = '_';
  // A tool without operands is told by the count, whatever operandName_ holds. The script then
  // offers options even for a word that does not begin with a dash.
  const char* operands = mostOperands_ == 0 ? "none" : operandName_ == "DIR" ? "dirs" : "files";
  return Filled(Script, {{"PROGRAM", program_},
                         {"FUNCTION", function},
                         {"LONGS", Joined(longs)},
                         {"SHORTS", Joined(shorts)},
                         {"VALUES", Joined(values)},
                         {"NUMBERS", Joined(numbers)},
                         {"OFFERS", offers},
                         {"OPERANDS", operands}});
}

}  // namespace zibrel::cli
