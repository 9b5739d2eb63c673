#include "forms/shown_application.h"

#include <array>
#include <optional>
#include <vector>

#include "forms/form_definitions.h"
#include "forms/form_labels.h"
#include "text/cp437.h"

namespace forms {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::array<FormKind, 3> kForms = {FormKind::kArtist, FormKind::kCoder, FormKind::kSite};

struct Answer {
  int item;
  std::string_view text;  // the line as the file holds it
};

ShownApplication Refused(std::string why) {
  return {false, std::move(why)};
}

// The lines a form's file has: every item but the finished one.
int LineCount(const FormDefinition& form) {
  return form.item_total - 1;
}

// The form whose file name ends this way: the name's template without the shortcut's two places.
std::optional<FormKind> FormByName(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  for (const FormKind kind : kForms) {
    const std::string_view ending = FindForm(kind)->file_name_template.substr(2);
    if (name.size() > ending.size() && name.ends_with(ending)) return kind;
  }
  return std::nullopt;
}

// The forms whose files have this many lines.
std::vector<FormKind> FormsByLines(int lines) {
  std::vector<FormKind> found;
  for (const FormKind kind : kForms) {
    if (LineCount(*FindForm(kind)) == lines) found.push_back(kind);
  }
  return found;
}

std::string Utf8(std::string_view cp437) {
  std::string out;
  for (const char c : cp437) text::AppendUtf8(out, text::kCp437Glyphs[static_cast<uint8_t>(c)]);
  return out;
}

// The typed answer inside an item's text, without the "[" it begins with. An edit closes the
// text with "]" while "[" and the typed characters stay shorter than the item's edit limit L,
// so a text shorter than L ends in that "]", and one longer than L ends as it was typed. A text
// of exactly L characters ending in "]" is either: L - 2 typed characters closed, or L - 1
// typed characters the last of which was "]". The file holds the same bytes for both, so the
// answer is shown without that "]" and marked as maybe ending in one. An item never answered
// holds its initial text and gives nothing.
struct TypedText {
  std::string_view answer;
  bool may_end_in_bracket = false;
};

TypedText TypedAnswer(const ItemDefinition& item, std::string_view line) {
  if (line == item.initial_text) return {};
  const auto limit = static_cast<std::size_t>(item.edit_limit);
  const bool closed = line.size() <= limit && line.ends_with(']');
  line.remove_prefix(1);
  if (!closed) return {line};
  line.remove_suffix(1);
  return {line, line.size() + 2 == limit};
}

// Said after an answer that may have had one more "]" typed at its end.
constexpr std::string_view kMaybeBracket = " (perhaps followed by \"]\")";

void AppendJsonString(std::string& out, std::string_view utf8) {
  out += '"';
  for (const char c : utf8) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

std::string AsText(FormKind kind, const std::vector<Answer>& answers) {
  std::string out = "form: ";
  out += FormName(kind);
  out += '\n';
  const FormDefinition& form = *FindForm(kind);
  for (const Answer& a : answers) {
    out += ItemLabel(kind, a.item);
    out += ':';
    const TypedText typed = TypedAnswer(Item(form, a.item), a.text);
    if (!typed.answer.empty()) {
      out += ' ';
      out += Utf8(typed.answer);
    }
    if (typed.may_end_in_bracket) out += kMaybeBracket;
    out += '\n';
  }
  return out;
}

std::string AsJson(FormKind kind, const std::vector<Answer>& answers) {
  std::string out = "{\n  \"form\": ";
  AppendJsonString(out, FormName(kind));
  out += ",\n  \"items\": [";
  const FormDefinition& form = *FindForm(kind);
  const char* separator = "\n";
  for (const Answer& a : answers) {
    const ItemDefinition& item = Item(form, a.item);
    out += separator;
    out += "    {\"item\": " + std::to_string(a.item) + ", \"label\": ";
    AppendJsonString(out, ItemLabel(kind, a.item));
    const TypedText typed = TypedAnswer(item, a.text);
    out += ", \"answer\": ";
    AppendJsonString(out, Utf8(typed.answer));
    out += ", \"may_end_in_bracket\": ";
    out += typed.may_end_in_bracket ? "true" : "false";
    out += ", \"answered\": ";
    out += a.text == item.initial_text ? "false" : "true";
    out += ", \"text\": ";
    AppendJsonString(out, Utf8(a.text));
    out += '}';
    separator = ",\n";
  }
  out += "\n  ]\n}\n";
  return out;
}

}  // namespace

ShownApplication ShowApplication(std::string_view name, std::string_view bytes, ShowFormat format) {
  constexpr std::string_view kNot = ": not an application file";
  if (bytes.empty()) return Refused(std::string("the file is empty") + std::string(kNot));
  if (!bytes.ends_with(kLineEnd)) {
    return Refused(std::string("its last line does not end with CR LF") + std::string(kNot));
  }
  std::vector<std::string_view> lines;
  for (std::string_view rest = bytes; !rest.empty();) {
    const std::size_t end = rest.find(kLineEnd);
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + kLineEnd.size());
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::string at = "line " + std::to_string(i + 1);
    // The program types no control character into an answer, and every item text begins with
    // the "[" of its field.
    for (const char c : line) {
      if (static_cast<uint8_t>(c) < 0x20) {
        return Refused(at + " holds a control character" + std::string(kNot));
      }
    }
    if (!line.starts_with('['))
      return Refused(at + " does not begin with \"[\"" + std::string(kNot));
    if (line.size() > pc::ShortString::kCapacity) {
      return Refused(at + " is longer than an item can be" + std::string(kNot));
    }
  }

  const int count = static_cast<int>(lines.size());
  std::optional<FormKind> kind = FormByName(name);
  if (!kind) {
    const std::vector<FormKind> forms = FormsByLines(count);
    if (forms.empty())
      return Refused(std::to_string(count) + " lines fit no form" + std::string(kNot));
    if (forms.size() > 1) {
      std::string why = std::to_string(count) + " lines fit the ";
      std::string endings;
      for (std::size_t i = 0; i < forms.size(); ++i) {
        const char* joint = i == 0 ? "" : i + 1 == forms.size() ? " or " : ", ";
        why += (i == 0 ? "" : i + 1 == forms.size() ? " and the " : ", the ");
        why += FormName(forms[i]);
        endings += joint;
        endings += FindForm(forms[i])->file_name_template.substr(2);
      }
      return Refused(why + " form; a name ending in " + endings + " tells which");
    }
    kind = forms.front();
  }
  const FormDefinition& form = *FindForm(*kind);
  if (count != LineCount(form)) {
    return Refused(std::to_string(count) + " lines, but a file of the " +
                   std::string(FormName(*kind)) + " form has " + std::to_string(LineCount(form)) +
                   std::string(kNot));
  }

  std::vector<Answer> answers;
  int line = 0;
  for (int item = 1; item <= form.item_total; ++item) {
    if (item == form.finished_item) continue;
    answers.push_back({item, lines[static_cast<std::size_t>(line++)]});
  }
  return {true, format == ShowFormat::kJson ? AsJson(*kind, answers) : AsText(*kind, answers)};
}

}  // namespace forms
