/*
 * Tests the NL model reader against a directory of sample files and against hand-written text and
 * binary models. The corpus tests read each file and check the model against structural invariants
 * (check_model, check_expression) and against counts taken straight from the header text. They
 * then read truncated copies and copies with one byte flipped, which must either give a model that
 * still holds the invariants or fail with one error line of the form is_error_line accepts. The
 * hand-written tests build text with text_header and binary bodies with BinaryBody, then compare
 * describe or dump output, or the exact error message. The last test checks where
 * integer_variables places integer variables for given header counts.
 */
#include "solver/nl/nl_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using solver::Expression;
using solver::Model;
using solver::Node;

// ---------------------------------------------------------------------------
// Helpers: the corpus, a textual form of expressions and models, and the
// invariants every model the reader returns must satisfy.

std::vector<std::string> corpus_files() {
  std::vector<std::string> names;
  // A directory that cannot be opened sets `failed` and yields an empty loop instead of throwing,
  // so the suite gets no files and HoldsTheSampleFiles fails on its count.
  std::error_code failed;
  for (const auto& entry : std::filesystem::directory_iterator(SOLVE_NL_CORPUS, failed)) {
    if (entry.path().extension() == ".nl") names.push_back(entry.path().filename().string());
  }
  // Sorted so that parameter order and generated test names are the same on every run, whatever
  // order the file system lists entries in.
  std::sort(names.begin(), names.end());
  return names;
}

std::string corpus_path(const std::string& name) {
  // corpus_files returns bare file names, so the full path is rebuilt from the SOLVE_NL_CORPUS
  // directory string.
  return std::string(SOLVE_NL_CORPUS) + "/" + name;
}

std::string shortest(double value) {
  char text[64];
  // std::to_chars with no format or precision writes the shortest text that reads back to the same
  // double. For example 0.5 gives "0.5", -1e20 gives "-1e+20" and the infinities give "inf" and
  // "-inf"; the expected strings in the tests rely on these forms.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// "v0 n2 o5/2": leaves as the file writes them, operators as o<code>/<count>,
// piecewise-linear terms with their numbers: o64/3[-1 0 0.5 2 3].
std::string describe(const Model& model, const Expression& expression) {
  std::string text;
  for (const Node& node : expression) {
    if (!text.empty()) text += ' ';
    // The sequence is postfix, so operands print before their operator, as in "v0 v1 o22/2".
    if (node.op == solver::OpNumber) {
      text += 'n';
      text += shortest(node.value);
    } else if (node.op == solver::OpVariable) {
      text += 'v';
      text += std::to_string(node.index);
    } else {
      text += 'o';
      text += std::to_string(node.op) + "/" + std::to_string(node.count);
      // Piecewise-linear numbers are stored outside the node: node.index is the first of 2*count-1
      // values in model.plterm_data. A count of 3 prints five values, such as [-1 0 0.5 2 3].
      if (node.op == solver::OpPlTerm) {
        text += "[";
        for (int i = 0; i < 2 * node.count - 1; ++i) {
          if (i) text += ' ';
          text += shortest(model.plterm_data[node.index + i]);
        }
        text += "]";
      }
    }
  }
  return text;
}

std::string describe(const solver::Range& r) {
  std::string text = shortest(r.lower) + " " + shortest(r.upper);
  // A negative complement_variable means the range has no complementarity, so a plain range prints
  // as just two numbers, such as "-1 1".
  if (r.complement_variable >= 0) {
    text += " complements v" + std::to_string(r.complement_variable) + " kind " +
            std::to_string(r.complement_kind);
  }
  return text;
}

std::string describe(const std::vector<solver::LinearTerm>& terms) {
  std::string text;
  for (const solver::LinearTerm& t : terms) {
    // Each term is preceded by a space, so an empty list adds nothing and the caller's "J" or "G"
    // stands alone, as in "O0 min v3 | G".
    text += ' ';
    text += std::to_string(t.variable) + ":" + shortest(t.coefficient);
  }
  return text;
}

std::string describe(const std::vector<std::pair<int, double>>& values) {
  std::string text;
  // Pairs print as index=value in stored order, so two start vectors compare equal only if their
  // order also matches.
  for (const auto& [index, value] : values) {
    text += ' ';
    text += std::to_string(index) + "=" + shortest(value);
  }
  return text;
}

// Everything the reader fills, one item a line, for comparing whole models.
std::string dump(const Model& m) {
  std::ostringstream out;
  const solver::NlHeader& h = m.header;
  // Header counts print in the groups the reader fills, separated by '|', so a mismatch points to
  // one group.
  out << "header " << h.format << ' ' << h.n_var << ' ' << h.n_con << ' ' << h.n_obj << ' '
      << h.n_ranges << ' ' << h.n_eqns << ' ' << h.n_lcons << " | " << h.nlc << ' ' << h.nlo << ' '
      << h.n_cc << ' ' << h.nlcc << " | " << h.nlvc << ' ' << h.nlvo << ' ' << h.nlvb << " | "
      << h.nbv << ' ' << h.niv << " | " << h.nzc << ' ' << h.nzo << " | " << h.comb << ' ' << h.comc
      << ' ' << h.como << ' ' << h.comc1 << ' ' << h.como1 << '\n';
  for (std::size_t j = 0; j < m.variable_bounds.size(); ++j) {
    out << "b" << j << ' ' << describe(m.variable_bounds[j]) << '\n';
  }
  for (std::size_t i = 0; i < m.constraints.size(); ++i) {
    const solver::Constraint& c = m.constraints[i];
    out << "C" << i << ' ' << describe(m, c.body) << " | J" << describe(c.linear) << " | r "
        << describe(c.range) << '\n';
  }
  for (std::size_t i = 0; i < m.objectives.size(); ++i) {
    const solver::Objective& o = m.objectives[i];
    out << "O" << i << (o.maximize ? " max " : " min ") << describe(m, o.body) << " | G"
        << describe(o.linear) << '\n';
  }
  for (std::size_t i = 0; i < m.defined.size(); ++i) {
    const solver::DefinedVariable& d = m.defined[i];
    out << "V" << i << " uses " << d.uses << ' ' << describe(m, d.body) << " |"
        << describe(d.linear) << '\n';
  }
  for (std::size_t i = 0; i < m.logical.size(); ++i)
    out << "L" << i << ' ' << describe(m, m.logical[i]) << '\n';
  // The x, d and k lines are written even when empty, so dumps of models without starts still line
  // up for comparison.
  out << "x" << describe(m.primal_start) << "\nd" << describe(m.dual_start) << "\nk";
  for (int start : m.column_starts) out << ' ' << start;
  out << '\n';
  for (const solver::Suffix& s : m.suffixes) {
    out << "S " << s.name << " kind " << s.kind << (s.real ? " real" : " integer")
        << describe(s.values) << '\n';
  }
  return out.str();
}

// Whether expression is a well-formed postfix sequence over the model's
// variables: every operator finds its operands, one value is left.
std::string check_expression(const Model& m, const Expression& e) {
  // Defined variables are numbered after the n_var plain ones. With 3 variables and 1 defined
  // variable, v3 is valid and v4 is out of range.
  const int variables = m.header.n_var + static_cast<int>(m.defined.size());
  // depth is the height of a simulated postfix value stack: leaves push one value, operators pop
  // their operands and push one result.
  long long depth = 0;
  for (const Node& node : e) {
    if (node.op == solver::OpNumber) {
      ++depth;
    } else if (node.op == solver::OpVariable) {
      if (node.index < 0 || node.index >= variables) return "variable out of range";
      ++depth;
    } else {
      // An OpPlTerm node takes one operand, its argument, and its count is the number of pieces.
      // Every other operator takes count operands, so depth falls by count-1. For v0 v1 v2 o54/3,
      // depth goes 1, 2, 3 and then back to 1.
      const int operands = node.op == solver::OpPlTerm ? 1 : node.count;
      if (operands < 1 || depth < operands) return "operator without its operands";
      // The plterm data must fit in plterm_data: a node with index 6 and count 2 needs entries 6
      // through 8, so the vector must hold at least 9.
      if (node.op == solver::OpPlTerm &&
          (node.index < 0 ||
           static_cast<std::size_t>(node.index) + 2 * node.count - 1 > m.plterm_data.size())) {
        return "plterm data out of range";
      }
      depth -= operands - 1;
    }
  }
  // An empty expression passes. A non-empty one must leave exactly one value, so "v0 v1" fails
  // with depth 2.
  if (!e.empty() && depth != 1) return "not one value";
  return "";
}

// The invariants of a model the reader accepted; "" when they hold.
std::string check_model(const Model& m) {
  const solver::NlHeader& h = m.header;
  if (static_cast<int>(m.variable_bounds.size()) != h.n_var) return "bounds";
  if (static_cast<int>(m.constraints.size()) != h.n_con) return "constraints";
  if (static_cast<int>(m.objectives.size()) != h.n_obj) return "objectives";
  if (static_cast<int>(m.logical.size()) != h.n_lcons) return "logical constraints";
  if (static_cast<int>(m.defined.size()) != h.comb + h.comc + h.como + h.comc1 + h.como1)
    return "defined";
  long long jacobian = 0, gradient = 0;
  // per_column counts the Jacobian entries of each variable. Only constraint terms fill it (column
  // true), and it is used to check the cumulative column starts below.
  std::vector<int> per_column(h.n_var, 0);
  // Rejects a term list with a variable outside 0..n_var-1 or with the same variable listed twice.
  // Duplicates are found by sorting a copy and looking for equal neighbours.
  auto linear_ok = [&](const std::vector<solver::LinearTerm>& terms, bool column) {
    std::vector<int> seen;
    for (const solver::LinearTerm& t : terms) {
      if (t.variable < 0 || t.variable >= h.n_var) return false;
      seen.push_back(t.variable);
      if (column) ++per_column[t.variable];
    }
    std::sort(seen.begin(), seen.end());
    return std::adjacent_find(seen.begin(), seen.end()) == seen.end();
  };
  for (const solver::Constraint& c : m.constraints) {
    if (!linear_ok(c.linear, true)) return "J terms";
    jacobian += static_cast<long long>(c.linear.size());
    if (std::string e = check_expression(m, c.body); !e.empty()) return "C: " + e;
  }
  for (const solver::Objective& o : m.objectives) {
    if (!linear_ok(o.linear, false)) return "G terms";
    gradient += static_cast<long long>(o.linear.size());
    if (std::string e = check_expression(m, o.body); !e.empty()) return "O: " + e;
  }
  for (const solver::DefinedVariable& d : m.defined) {
    if (!linear_ok(d.linear, false)) return "V terms";
    if (std::string e = check_expression(m, d.body); !e.empty()) return "V: " + e;
  }
  for (const Expression& l : m.logical) {
    if (std::string e = check_expression(m, l); !e.empty()) return "L: " + e;
  }
  // J entries must match nzc exactly. Gradient entries only need to stay within n_var*n_obj, one
  // per variable per objective, and the product is formed in long long.
  if (jacobian != h.nzc) return "nzc";
  if (gradient > static_cast<long long>(h.n_var) * h.n_obj) return "G entries";
  // Column starts are optional. When present there are n_var-1 of them, each the running end of
  // one column except the last. With per_column {2,2,1}, as in FullModel, the starts must be
  // {2,4}.
  if (!m.column_starts.empty()) {
    if (static_cast<int>(m.column_starts.size()) != h.n_var - 1) return "k size";
    long long running = 0;
    for (std::size_t j = 0; j < m.column_starts.size(); ++j) {
      running += per_column[j];
      if (running != m.column_starts[j]) return "k column " + std::to_string(j);
    }
  }
  // Primal start indices must name variables and dual start indices must name constraints; the
  // start values themselves are not checked.
  for (const auto& [index, value] : m.primal_start) {
    if (index < 0 || index >= h.n_var) return "x index";
  }
  for (const auto& [index, value] : m.dual_start) {
    if (index < 0 || index >= h.n_con) return "d index";
  }
  return "";
}

// The form of every error line: where, then what.
bool is_error_line(const std::string& error) {
  // Accepts "header line N", "<letter> segment, line N", "<letter> segment at byte N", "line N" or
  // "byte N", then ": " and a non-empty message. regex_match must cover the whole string and '.'
  // does not match a newline, so a message spread over two lines fails.
  static const std::regex form(
      R"(^(header line \d+|[A-Za-z] segment, line \d+|[A-Za-z] segment at byte \d+)"
      R"(|line \d+|byte \d+): .+$)");
  return std::regex_match(error, form);
}

// The offset an error line names for a binary body, or -1.
long long error_byte(const std::string& error) {
  const std::size_t at = error.find("byte ");
  // Header errors are excluded by their prefix because the header is text and its errors carry
  // line numbers. For "C segment at byte 112: ..." the result is 112, since stoll stops at the
  // colon.
  if (at == std::string::npos || error.rfind("header", 0) == 0) return -1;
  return std::stoll(error.substr(at + 5));
}

// The counts before '#' on header line `number` (1-based), as the file writes them.
std::vector<long long> header_counts(const std::string& content, int number) {
  std::size_t start = 0;
  for (int line = 1; line < number; ++line) start = content.find('\n', start) + 1;
  std::string line = content.substr(start, content.find('\n', start) - start);
  // Removes any trailing comment and reads numbers until the first token that is not one. " 3 3 2
  // 1 1 1\t# vars" gives {3,3,2,1,1,1}, and a trailing CR is skipped as whitespace.
  line = line.substr(0, line.find('#'));
  std::istringstream in(line);
  std::vector<long long> counts;
  long long value = 0;
  while (in >> value) counts.push_back(value);
  return counts;
}

long long count_or_zero(const std::vector<long long>& counts, std::size_t i) {
  return i < counts.size() ? counts[i] : 0;
}

// The body's lines of a text file that open a segment with this letter.
int segment_lines(const std::string& content, char letter) {
  // Counts lines after the ten header lines whose first byte is the letter. It only makes sense
  // for text files; in a binary body a letter byte can appear anywhere, which is why the caller
  // uses it only for 'g' files.
  int count = 0, line = 1;
  for (std::size_t i = 0; i < content.size(); ++i) {
    const bool line_start = i == 0 || content[i - 1] == '\n';
    if (line_start && line > 10 && content[i] == letter) ++count;
    if (content[i] == '\n') ++line;
  }
  return count;
}

// ---------------------------------------------------------------------------
// The corpus.

TEST(NlCorpus, HoldsTheSampleFiles) {
  const std::vector<std::string> files = corpus_files();
  // Requires at least 26 files, 8 of them binary, so an empty or wrong corpus directory fails here
  // instead of leaving the parameterized tests with nothing to run.
  EXPECT_GE(files.size(), 26u) << SOLVE_NL_CORPUS;
  int binary = 0;
  // A file counts as binary when its first byte is 'b'.
  for (const std::string& name : files) binary += read_text_file(corpus_path(name))[0] == 'b';
  EXPECT_GE(binary, 8);
}

// The parameter is a bare corpus file name.
class CorpusFile : public testing::TestWithParam<std::string> {};

TEST_P(CorpusFile, ReadsWithTheCountsItsHeaderStates) {
  const std::string path = corpus_path(GetParam());
  const std::string content = read_text_file(path);
  std::string error;
  const std::optional<Model> model = solver::read_nl_file(path, &error);
  ASSERT_TRUE(model) << path << ": " << error;
  // format holds the file's first character, 'g' or 'b'.
  EXPECT_EQ(model->header.format, content[0]);
  EXPECT_EQ(check_model(*model), "") << path;

  const std::vector<long long> sizes = header_counts(content, 2);
  const std::vector<long long> nonzeros = header_counts(content, 8);
  const std::vector<long long> common = header_counts(content, 10);
  EXPECT_EQ(static_cast<long long>(model->variable_bounds.size()), sizes.at(0)) << path;
  EXPECT_EQ(static_cast<long long>(model->constraints.size()), sizes.at(1)) << path;
  EXPECT_EQ(static_cast<long long>(model->objectives.size()), sizes.at(2)) << path;
  EXPECT_EQ(static_cast<long long>(model->logical.size()), count_or_zero(sizes, 5)) << path;
  long long defined = 0;
  for (long long c : common) defined += c;
  EXPECT_EQ(static_cast<long long>(model->defined.size()), defined) << path;
  long long jacobian = 0, gradient = 0;
  for (const solver::Constraint& c : model->constraints) jacobian += c.linear.size();
  for (const solver::Objective& o : model->objectives) gradient += o.linear.size();
  EXPECT_EQ(jacobian, nonzeros.at(0)) << path;
  // test.nl's header gives 56 gradient nonzeros for its 83 G entries;
  // nothing needs nzo, so the reader takes the G segments as they are.
  if (GetParam() != "test.nl") {
    EXPECT_EQ(gradient, nonzeros.at(1)) << path;
  }
  // When column starts exist there are n_var-1 of them, and the last cannot exceed nzc because the
  // final column's entries come after it.
  if (!model->column_starts.empty()) {
    EXPECT_EQ(static_cast<long long>(model->column_starts.size()), sizes.at(0) - 1) << path;
    EXPECT_LE(model->column_starts.back(), nonzeros.at(0)) << path;
  }
  // Binary bodies can contain segment letters as data, so the line counts are checked only for
  // text files.
  if (content[0] == 'g') {
    // The segment lines, counted without the reader.
    EXPECT_EQ(segment_lines(content, 'C'), sizes.at(1)) << path;
    EXPECT_EQ(segment_lines(content, 'O'), sizes.at(2)) << path;
    EXPECT_EQ(segment_lines(content, 'V'), defined) << path;
    // A model with variables has exactly one b segment line.
    EXPECT_EQ(segment_lines(content, 'b'), sizes.at(0) > 0 ? 1 : 0) << path;
    if (sizes.at(0) > 1) {
      // There is at most one k line, and it holds n_var-1 starts. So k-lines*(n_var-1) equals the
      // stored size whether k is absent (0) or present.
      EXPECT_EQ(segment_lines(content, 'k') * (sizes.at(0) - 1),
                static_cast<long long>(model->column_starts.size()))
          << path;
    }
    int with_linear = 0;
    for (const solver::Constraint& c : model->constraints) with_linear += !c.linear.empty();
    // A constraint has a J line only when it has linear terms, so the J count matches the
    // constraints with non-empty linear parts.
    EXPECT_EQ(segment_lines(content, 'J'), with_linear) << path;
  }
}

TEST_P(CorpusFile, TruncatedCopiesReadOrFailWithOneErrorLine) {
  const std::string content = read_text_file(corpus_path(GetParam()));
  std::vector<std::size_t> cuts;
  // Every length below 48 is cut, to cover the start of the header byte by byte.
  for (std::size_t cut = 0; cut < std::min<std::size_t>(content.size(), 48); ++cut)
    cuts.push_back(cut);
  // Large files get fewer cuts (about 12 MB read in all) to keep the
  // sanitizer build quick.
  const std::size_t spaced = std::clamp<std::size_t>(12000000 / (content.size() + 1), 8, 50);
  for (std::size_t i = 1; i <= spaced; ++i) cuts.push_back(content.size() * i / (spaced + 1));
  cuts.push_back(content.size() - 1);
  for (std::size_t cut : cuts) {
    // The view stops at cut with no terminator, so the reader sees exactly cut bytes.
    const std::string_view prefix(content.data(), cut);
    std::string error;
    const std::optional<Model> model = solver::read_nl(prefix, &error);
    // A prefix may still read as a model; that is allowed only if the model holds every invariant.
    if (model) {
      EXPECT_EQ(check_model(*model), "") << GetParam() << " cut at " << cut;
    } else {
      EXPECT_TRUE(is_error_line(error)) << GetParam() << " cut at " << cut << ": " << error;
      // A binary error cannot name a byte past the cut. error_byte returns -1 for line-numbered
      // errors, so those always pass this check.
      EXPECT_LE(error_byte(error), static_cast<long long>(cut)) << GetParam() << ": " << error;
    }
  }
}

TEST_P(CorpusFile, CopiesWithOneByteChangedReadOrFailWithOneErrorLine) {
  std::string content = read_text_file(corpus_path(GetParam()));
  // Seeded with a fixed constant plus the file size, so each file gets its own repeatable sequence
  // of changes.
  std::mt19937 random(20240611u + static_cast<unsigned>(content.size()));
  // Small files get many changes, large ones few: the sanitizer build reads
  // every copy in full.
  const int changes = std::clamp(static_cast<int>(4000000 / (content.size() + 1)), 6, 300);
  std::uniform_int_distribution<std::size_t> position(0, content.size() - 1);
  // The mask is never 0, so the XOR always changes the byte.
  std::uniform_int_distribution<int> mask(1, 255);
  int failures = 0;
  for (int i = 0; i < changes; ++i) {
    const std::size_t at = position(random);
    const char original = content[at];
    content[at] = static_cast<char>(original ^ mask(random));
    std::string error;
    const std::optional<Model> model = solver::read_nl(content, &error);
    if (model) {
      EXPECT_EQ(check_model(*model), "") << GetParam() << " byte " << at;
    } else {
      ++failures;
      EXPECT_TRUE(is_error_line(error)) << GetParam() << " byte " << at << ": " << error;
    }
    // The byte is restored so each read copy differs from the file in exactly one byte.
    content[at] = original;
  }
  // The number of refused copies is recorded in the test report but not asserted.
  RecordProperty("refused", failures);
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusFile, testing::ValuesIn(corpus_files()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           // Drops the three-character ".nl" and turns every non-alphanumeric
                           // character into '_', because gtest parameter names allow only letters,
                           // digits and underscores. For example, "small5.ampl.nl" becomes
                           // "small5_ampl".
                           std::string name = info.param.substr(0, info.param.size() - 3);
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// AMPL and Pyomo wrote the same model: its counts, bounds, ranges, start and
// linear parts agree; only the expression graphs are written differently.
TEST(NlCorpus, SmallFiveFromTwoWritersAgrees) {
  std::string error;
  const std::optional<Model> ampl = solver::read_nl_file(corpus_path("small5.ampl.nl"), &error);
  ASSERT_TRUE(ampl) << error;
  const std::optional<Model> pyomo = solver::read_nl_file(corpus_path("small5.pyomo.nl"), &error);
  ASSERT_TRUE(pyomo) << error;
  const solver::NlHeader& a = ampl->header;
  const solver::NlHeader& p = pyomo->header;
  // Both count lists are compared as vectors, so a mismatch prints both lists side by side.
  EXPECT_EQ(std::vector<int>({a.n_var, a.n_con, a.n_obj, a.n_eqns, a.nlc, a.nlo, a.nlvc, a.nlvo,
                              a.nlvb, a.nzc, a.nzo}),
            std::vector<int>({p.n_var, p.n_con, p.n_obj, p.n_eqns, p.nlc, p.nlo, p.nlvc, p.nlvo,
                              p.nlvb, p.nzc, p.nzo}));
  ASSERT_EQ(ampl->constraints.size(), pyomo->constraints.size());
  for (std::size_t i = 0; i < ampl->constraints.size(); ++i) {
    EXPECT_EQ(describe(ampl->constraints[i].range), describe(pyomo->constraints[i].range)) << i;
    EXPECT_EQ(describe(ampl->constraints[i].linear), describe(pyomo->constraints[i].linear)) << i;
    // Constraint bodies differ between the two writers, so only their presence is checked; the
    // objective body below is compared exactly.
    EXPECT_FALSE(ampl->constraints[i].body.empty()) << i;
    EXPECT_FALSE(pyomo->constraints[i].body.empty()) << i;
  }
  ASSERT_EQ(ampl->variable_bounds.size(), pyomo->variable_bounds.size());
  for (std::size_t j = 0; j < ampl->variable_bounds.size(); ++j) {
    EXPECT_EQ(describe(ampl->variable_bounds[j]), describe(pyomo->variable_bounds[j])) << j;
  }
  EXPECT_EQ(describe(ampl->objectives.at(0).linear), describe(pyomo->objectives.at(0).linear));
  EXPECT_EQ(describe(*ampl, ampl->objectives[0].body), describe(*pyomo, pyomo->objectives[0].body));
  EXPECT_EQ(describe(ampl->primal_start), describe(pyomo->primal_start));
  EXPECT_EQ(ampl->column_starts, pyomo->column_starts);
}

TEST(NlReader, ReportsAFileThatCannotBeRead) {
  TempDir dir;
  std::string error;
  // A missing file's error carries the system message after the path. A directory gives the
  // shorter "cannot read" form. The readable copy placed in the same temporary directory shows
  // that the failures come from the paths.
  EXPECT_FALSE(solver::read_nl_file(dir.file("absent.nl"), &error));
  EXPECT_EQ(error, "cannot open " + dir.file("absent.nl") + ": No such file or directory");
  EXPECT_FALSE(solver::read_nl_file(dir.path(), &error));
  EXPECT_EQ(error, "cannot read " + dir.path());
  const std::string copy = dir.write("copy.nl", read_text_file(corpus_path("hs015.nl")));
  EXPECT_TRUE(solver::read_nl_file(copy, &error)) << error;
}

// ---------------------------------------------------------------------------
// Hand-written models.

// Ten header lines for a text model: n_var, n_con, n_obj, nzc, nzo and the
// defined variables (counted as como1).
std::string text_header(int n_var, int n_con, int n_obj, int nzc, int nzo, int defined = 0,
                        char format = 'g') {
  return std::string(1, format) + "3 1 1 0\t# problem t\n" + " " + std::to_string(n_var) + " " +
         std::to_string(n_con) + " " + std::to_string(n_obj) +
         " 0 0\t# vars, constraints, objectives, ranges, eqns\n"
         " 0 0\n 0 0\n 0 0 0\n 0 0 0 1\n 0 0 0 0 0\n " +
         std::to_string(nzc) + " " + std::to_string(nzo) + "\n 0 0\n 0 0 0 0 " +
         std::to_string(defined) + "\n";
}

// Operators by the number of operands the format gives them.
const int BinaryCodes[] = {0,  1,  2,  3,  4,  5,  6,  20, 21, 22, 23, 24, 28, 29, 30,
                           48, 55, 56, 57, 58, 62, 63, 66, 67, 68, 69, 73, 76, 78};
const int UnaryCodes[] = {13, 14, 15, 16, 34, 37, 38, 39, 40, 41, 42,
                          43, 44, 45, 46, 47, 49, 50, 51, 52, 53, 77};
const int NaryCodes[] = {11, 12, 54, 59, 60, 70, 71};

// One operator case: the items as a file writes them, and the describe output the reader must
// produce.
struct ExpressionCase {
  std::string items;  // prefix, one item a line
  std::string postfix;
};

std::vector<ExpressionCase> every_operator() {
  std::vector<ExpressionCase> cases;
  for (int code : BinaryCodes) {
    const std::string o = std::to_string(code);
    cases.push_back({"o" + o + "\nv0\nv1\n", "v0 v1 o" + o + "/2"});
  }
  for (int code : UnaryCodes) {
    const std::string o = std::to_string(code);
    cases.push_back({"o" + o + "\nv2\n", "v2 o" + o + "/1"});
  }
  for (int code : NaryCodes) {
    const std::string o = std::to_string(code);
    // An n-ary operator is followed by its operand count on its own line, here 3.
    cases.push_back({"o" + o + "\n3\nv0\nv1\nv2\n", "v0 v1 v2 o" + o + "/3"});
  }
  // Nesting: the prefix items o35 o22 v0 v1 v1 n2 must become v0 v1 o22/2 v1 n2 o35/3.
  cases.push_back({"o35\no22\nv0\nv1\nv1\nn2\n", "v0 v1 o22/2 v1 n2 o35/3"});
  cases.push_back({"o72\no24\nv0\nn1\nn-1e+20\nv2\n", "v0 n1 o24/2 n-1e+20 v2 o72/3"});
  // A piecewise term's count and 2*count-1 numbers go to plterm_data; only its argument v0 stays
  // in the sequence.
  cases.push_back({"o64\n3\nn-1\nn0\nn0.5\nn2\nn3\nv0\n", "v0 o64/3[-1 0 0.5 2 3]"});
  cases.push_back({"o64\n1\nn4\no0\nv0\nv1\n", "v0 v1 o0/2 o64/1[4]"});
  cases.push_back(
      {"o54\n3\no2\ns3\nv0\no11\n2\nl7\nv1\nn1.5\n", "n3 v0 o2/2 n7 v1 o11/2 n1.5 o54/3"});
  cases.push_back({"o12\n1\no16\no16\nv3\n", "v3 o16/1 o16/1 o12/1"});
  cases.push_back({"n0\n", "n0"});
  // The trailing comment is ignored. v3 is the defined variable because the header declares 3
  // plain variables.
  cases.push_back({"v3\t# the defined variable\n", "v3"});
  return cases;
}

TEST(NlReader, ReadsEveryOperatorToItsPostfixSequence) {
  const std::vector<ExpressionCase> cases = every_operator();
  const int n_con = static_cast<int>(cases.size());
  // Three variables, one constraint per case, one objective and one defined variable, v3, whose V
  // segment has the linear term 2 0.5 and the body o5 v0 n2.
  std::string text = text_header(3, n_con, 1, 0, 0, 1) + "V3 1 0\n2 0.5\no5\nv0\nn2\n";
  for (int i = 0; i < n_con; ++i) {
    text += 'C';
    text += std::to_string(i) + "\n" + cases[i].items;
  }
  // Objective 0 is written with 1 after its index, which reads as maximize.
  text += "O0 1\no2\nv3\no64\n2\nn-1\nn1\nn1\nv1\nr\n";
  // One range line per constraint and one bound line per variable, each with code 3.
  for (int i = 0; i < n_con; ++i) text += "3\n";
  text += "b\n3\n3\n3\n";
  std::string error;
  const std::optional<Model> model = solver::read_nl(text, &error);
  ASSERT_TRUE(model) << error;
  for (int i = 0; i < n_con; ++i) {
    EXPECT_EQ(describe(*model, model->constraints[i].body), cases[i].postfix) << cases[i].items;
  }
  EXPECT_EQ(describe(*model, model->defined.at(0).body), "v0 n2 o5/2");
  EXPECT_EQ(describe(model->defined[0].linear), " 2:0.5");
  EXPECT_TRUE(model->objectives.at(0).maximize);
  EXPECT_EQ(describe(*model, model->objectives[0].body), "v3 v1 o64/2[-1 1 1] o2/2");
  // plterm_data holds the values in reading order: the constraints' five, the one-piece case's
  // [4], then the objective's three, which start at index 6.
  EXPECT_EQ(model->plterm_data, (std::vector<double>{-1, 0, 0.5, 2, 3, 4, -1, 1, 1}));
}

TEST(NlReader, ReadsNestingMillionsDeepWithoutRecursion) {
  // A million nested one-operand operators; a reader that recursed once per level would need a
  // million stack frames.
  constexpr int Depth = 1000000;
  std::string text = text_header(1, 0, 1, 0, 0) + "O0 0\n";
  // Each level adds the four bytes "o16\n".
  text.reserve(text.size() + 4 * Depth + 16);
  for (int i = 0; i < Depth; ++i) text += "o16\n";
  text += "v0\nb\n3\n";
  std::string error;
  const std::optional<Model> model = solver::read_nl(text, &error);
  ASSERT_TRUE(model) << error;
  const Expression& body = model->objectives.at(0).body;
  // The postfix body is the variable first, then one OpNeg node per level: 1000001 nodes in all.
  ASSERT_EQ(body.size(), static_cast<std::size_t>(Depth) + 1);
  EXPECT_EQ(body.front().op, solver::OpVariable);
  EXPECT_EQ(body.back().op, solver::OpNeg);
  EXPECT_EQ(check_expression(*model, body), "");
}

// Every segment once, all range and bound codes, suffixes, both starts.
constexpr char FullModel[] =
    "g3 1 1 0\t# problem full\r\n"
    " 3 3 2 1 1 1\t# vars, constraints, objectives, ranges, eqns, lcons\r\n"
    " 1 1 1 0 0 0\t# nonlinear constrs, objs; ccons: lin, nonlin, nd, nzlb\r\n"
    " 0 0\r\n 2 1 1\r\n 0 0 0 1\r\n 0 1 0 0 0\r\n 5 2\r\n 0 0\r\n 0 0 0 0 1\r\n"
    "S0 2 priority\n0 5\n2 -1\n"
    "S5 1 slack\n1 0.25\n"
    "V3 1 1\n1 2\no2\nv0\nv0\n"
    "C0\no0\nv3\nv2\n"
    "C1\nn0\n"
    "C2\nn0\n"
    "L0\no22\nv0\nn1\n"
    "O0 0\nv3\n"
    "O1 1\nn7\n"
    "d2\n0 1.5\n2 -1\n"
    "x3\n0 1\n1 2\n2 3.5\n"
    "r\n0 -1 1\n4 2\n5 1 3\n"
    "b\n0 -5 5\n1 4\n2 -2\n"
    "k2\n2\n4\n"
    "J0 2\n0 1\n1 0\n"
    "J1 2\n0 -1\n1 1\n"
    "J2 1\n2 1\n"
    "G1 2\n1 3\n2 0\n";

TEST(NlReader, FillsEverySegmentOfAModel) {
  std::string error;
  const std::optional<Model> model = solver::read_nl(FullModel, &error);
  ASSERT_TRUE(model) << error;
  // The whole dump is compared, so any field the reader fills differently shows up as a differing
  // line.
  EXPECT_EQ(dump(*model),
            "header g 3 3 2 1 1 1 | 1 1 1 0 | 2 1 1 | 0 1 | 5 2 | 0 0 0 0 1\n"
            "b0 -5 5\n"
            "b1 -inf 4\n"
            "b2 -2 inf\n"
            "C0 v3 v2 o0/2 | J 0:1 1:0 | r -1 1\n"
            "C1 n0 | J 0:-1 1:1 | r 2 2\n"
            "C2 n0 | J 2:1 | r -inf inf complements v2 kind 1\n"
            "O0 min v3 | G\n"
            "O1 max n7 | G 1:3 2:0\n"
            "V0 uses 1 v0 v0 o2/2 | 1:2\n"
            "L0 v0 n1 o22/2\n"
            "x 0=1 1=2 2=3.5\n"
            "d 0=1.5 2=-1\n"
            "k 2 4\n"
            "S priority kind 0 integer 0=5 2=-1\n"
            "S slack kind 1 real 1=0.25\n");
  EXPECT_EQ(check_model(*model), "");
}

// A little-endian writer of binary bodies, for the binary forms of the
// hand-written models.
class BinaryBody {
 public:
  // Writes one raw byte: a segment key, or the type letter of a constant, range code or bound
  // code.
  BinaryBody& key(char c) {
    bytes_.push_back(c);
    return *this;
  }
  // Each number is copied as its bytes in host byte order: 4 bytes for i32, 2 for i16 and 8 for
  // real.
  BinaryBody& i32(std::int32_t v) { return put(v); }
  BinaryBody& i16(std::int16_t v) { return put(v); }
  BinaryBody& real(double v) { return put(v); }
  // Writes an int32 length followed by the raw characters, with no terminator.
  BinaryBody& name(const std::string& s) {
    i32(static_cast<std::int32_t>(s.size()));
    bytes_ += s;
    return *this;
  }
  // key then int32 fields.
  BinaryBody& line(char c, std::initializer_list<std::int32_t> fields) {
    // For example, line('C', {0}) writes 'C' and then four zero bytes, 5 bytes in all.
    key(c);
    for (std::int32_t f : fields) i32(f);
    return *this;
  }
  // Writes an int32 index and then a double value, 12 bytes per term.
  BinaryBody& term(std::int32_t index, double value) { return i32(index).real(value); }
  const std::string& bytes() const { return bytes_; }

 private:
  template <class T>
  BinaryBody& put(T v) {
    char raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));
    bytes_.append(raw, sizeof(T));
    return *this;
  }
  std::string bytes_;
};

// FullModel in binary.
std::string full_model_binary() {
  std::string text = FullModel;
  // Keeps FullModel's ten text header lines and changes the format letter to 'b'; the binary body
  // follows the header directly.
  std::string header = text.substr(0, text.find("S0 2"));
  header[0] = 'b';
  BinaryBody b;
  // Integer suffix values are written as int32 and the real suffix's value as a double, matching
  // the integer and real kinds the text form reads.
  b.line('S', {0, 2}).name("priority").i32(0).i32(5).i32(2).i32(-1);
  b.line('S', {5, 1}).name("slack").i32(1).real(0.25);
  b.line('V', {3, 1, 1}).term(1, 2).line('o', {2}).line('v', {0}).line('v', {0});
  b.line('C', {0}).line('o', {0}).line('v', {3}).line('v', {2});
  // Constants take their type from their key: 's' with an int16, 'n' with a double, 'l' with an
  // int32. All three read as numbers.
  b.line('C', {1}).key('s').i16(0);
  b.line('C', {2}).key('n').real(0);
  b.line('L', {0}).line('o', {22}).line('v', {0}).key('l').i32(1);
  b.line('O', {0, 0}).line('v', {3});
  b.line('O', {1, 1}).key('n').real(7);
  b.line('d', {2}).term(0, 1.5).term(2, -1);
  b.line('x', {3}).term(0, 1).term(1, 2).term(2, 3.5);
  // Range and bound codes are single ASCII digit bytes followed by doubles. Code 5 is followed by
  // two int32 values instead.
  b.key('r').key('0').real(-1).real(1).key('4').real(2).key('5').i32(1).i32(3);
  b.key('b').key('0').real(-5).real(5).key('1').real(4).key('2').real(-2);
  // The k line's count is n_var-1 = 2, followed by the starts 2 and 4.
  b.line('k', {2, 2, 4});
  b.line('J', {0, 2}).term(0, 1).term(1, 0);
  b.line('J', {1, 2}).term(0, -1).term(1, 1);
  b.line('J', {2, 1}).term(2, 1);
  b.line('G', {1, 2}).term(1, 3).term(2, 0);
  return header + b.bytes();
}

TEST(NlReader, ReadsTheBinaryFormAsTheText) {
  std::string error;
  const std::optional<Model> text = solver::read_nl(FullModel, &error);
  ASSERT_TRUE(text) << error;
  const std::optional<Model> binary = solver::read_nl(full_model_binary(), &error);
  ASSERT_TRUE(binary) << error;
  std::string want = dump(*text);
  // Index 7 is the format character right after "header ".
  want[7] = 'b';  // "header g" -> "header b"
  EXPECT_EQ(dump(*binary), want);
}

TEST(NlReader, ReadsBinaryExpressionsWithCountsAndPieces) {
  BinaryBody b;
  // An n-ary node of count 3 over v0, a two-piece term on v1 and a constant. The term's numbers
  // mix double, int16 and int32 constants, and all land in plterm_data as -1 2 1.
  b.line('C', {0}).line('o', {54, 3}).line('v', {0}).line('o', {64, 2}).key('n').real(-1);
  b.key('s').i16(2).key('l').i32(1).line('v', {1}).key('s').i16(-3);
  // One range code 3 for the constraint and two bound codes 3 for the variables, each a single
  // byte.
  b.key('r').key('3').key('b').key('3').key('3');
  std::string error;
  const std::optional<Model> model =
      solver::read_nl(text_header(2, 1, 0, 0, 0, 0, 'b') + b.bytes(), &error);
  ASSERT_TRUE(model) << error;
  EXPECT_EQ(describe(*model, model->constraints.at(0).body), "v0 v1 o64/2[-1 2 1] n-3 o54/3");
}

// ---------------------------------------------------------------------------
// Errors: each names its segment and its line or byte.

struct ErrorCase {
  std::string name;
  std::string content;
  std::string error;
};

TEST(NlReader, RefusesBrokenTextModelsWithOneLine) {
  const std::string one_var = text_header(1, 0, 1, 0, 0);  // lines 1 to 10
  const std::string two_vars = text_header(2, 1, 0, 2, 0);
  // Range and bound segments for two_vars' one constraint and two variables.
  const std::string tail = "r\n3\nb\n3\n3\n";
  const ErrorCase cases[] = {
      {"imported function", one_var + "F0 1 -1 foo\n",
       "F segment, line 11: imported function 'foo' is not supported"},
      {"call of a function", one_var + "O0 0\nf0 1\nv0\n",
       "O segment, line 12: calls of imported functions are not supported"},
      {"unknown operator", one_var + "O0 0\no0\nv0\no99\nv0\n",
       "O segment, line 14: unknown operator o99"},
      {"string-valued operator", one_var + "O0 0\no65\n",
       "O segment, line 12: operator o65 is not supported"},
      {"string constant", one_var + "O0 0\nh3:abc\n",
       "O segment, line 12: string constants are not supported"},
      {"defined variable before its V", text_header(1, 0, 1, 0, 0, 1) + "O0 0\nv1\nV1 0 0\nn0\n",
       "O segment, line 12: defined variable v1 is used before its V segment"},
      {"V one past the last defined variable", text_header(1, 0, 1, 0, 0, 1) + "V2 0 0\nn0\n",
       "V segment, line 11: defined variable 2 is not between 1 and 1"},
      {"variable out of range", one_var + "O0 0\nv7\n",
       "O segment, line 12: variable v7 does not exist (there are 1 variables and 0 defined "
       "variables)"},
      {"n-ary count that lies", one_var + "O0 0\no54\n3\nv0\nv0\nb\n3\n",
       "O segment, line 16: expected an expression, found 'b'"},
      {"J count that lies", two_vars + "C0\nn0\nJ0 2\n0 1\n" + tail,
       "J segment, line 15: expected a variable index"},
      {"k count that lies", two_vars + "C0\nn0\nk2\n1\n" + tail,
       "k segment, line 13: count 2 of column counts is not between 0 and 1"},
      {"number that is not a number", one_var + "O0 0\no2\nv0\nn1.5.2\n",
       "O segment, line 14: expected a number after 'n'"},
      {"letters for a number", one_var + "O0 0\nnabc\n",
       "O segment, line 12: expected a number after 'n'"},
      {"bound that is not a number", one_var + "O0 0\nn0\nb\n0 1 x\n",
       "b segment, line 14: expected a number (upper bound)"},
      {"x index out of range", one_var + "O0 0\nn0\nx1\n3 1\n",
       "x segment, line 14: variable 3 does not exist (there are 1)"},
      {"suffix entry out of range", two_vars + "S1 1 dual\n4 1\n",
       "S segment, line 12: suffix entry 4 does not exist (there are 1)"},
      {"decreasing breakpoints", one_var + "O0 0\no64\n3\nn1\nn2\nn1\nn1\nn1\nv0\n",
       "O segment, line 17: breakpoints of o64 decrease"},
      {"n-ary without operands", one_var + "O0 0\no54\n0\n",
       "O segment, line 13: operand count 0 of o54 is impossible"},
      {"text after the fields", one_var + "O0 0 1\nn0\n",
       "O segment, line 11: unexpected text before the end of the line"},
      {"file ends in an expression", one_var + "O0 0\no2\nv0\n",
       "O segment, line 13: file ends early"},
      {"second C segment", two_vars + "C0\nn0\nC0\nn0\n",
       "C segment, line 13: constraint 0 has a second C segment"},
      {"constraint out of range", two_vars + "C1\nn0\n" + tail,
       "C segment, line 11: constraint 1 does not exist (there are 1)"},
      {"variable twice in a J segment", two_vars + "C0\nn0\nJ0 2\n1 1\n1 2\n",
       "J segment, line 15: variable 1 appears twice"},
      {"unknown range code", two_vars + "C0\nn0\nr\n7 1\n",
       "r segment, line 14: unknown range code 7"},
      {"complementarity on a variable", two_vars + "C0\nn0\nb\n5 1 1\n",
       "b segment, line 14: code 5 (complementarity) is only for constraints"},
      {"unknown segment", one_var + "Q0\nO0 0\nn0\n", "line 11: unknown segment 'Q'"},
      {"missing C segment", two_vars + tail,
       "line 15: the file ends without the C segment of constraint 0"},
      {"missing V segment", text_header(1, 0, 0, 0, 0, 1) + "b\n3\nx1\n0 0\n",
       "line 14: the file ends without the V segment of defined variable 1"},
      {"missing r segment", two_vars + "C0\nn0\nb\n3\n3\n",
       "line 15: the file ends without the r segment"},
      {"J nonzeros short of nzc", two_vars + "C0\nn0\nJ0 1\n0 1\n" + tail,
       "line 19: the segments hold 1 Jacobian nonzeros where header line 8 says 2"},
      {"k disagrees with J", two_vars + "C0\nn0\nk1\n0\nJ0 2\n0 1\n1 1\n" + tail,
       "k segment, line 13: column 0 ends at nonzero 0 but the J segments give 1"},
      {"empty file", "", "header line 1: file ends early"},
      {"not an NL file", "hello\n",
       "header line 1: not an NL file: the first character is neither 'g' nor 'b'"},
      {"short header", "g3 1 1 0\n 1 0 1\n", "header line 3: file ends early"},
      {"header count not a number", "g3\n 1 x 1\n", "header line 2: 'x' is not a count"},
      {"negative header count", "g3\n 1 -1 1\n", "header line 2: '-1' is not a count"},
      {"too few counts on line 2", "g3\n 1 1\n", "header line 2: expected at least 3 counts"},
      {"too many counts on line 8", "g3\n 1 0 1\n 0 0\n 0 0\n 0 0\n 0 0\n 0 0\n 1 1 1\n",
       "header line 8: more than 2 counts"},
      {"count the body cannot hold", text_header(1, 2000000000, 1, 0, 0) + "O0 0\nn0\n",
       "header line 2: 2000000000 constraints cannot fit in the 8 bytes after the header"},
      {"counts that disagree", text_header(1, 0, 1, 5, 0) + "O0 0\nn0\n",
       "header line 8: 5 Jacobian nonzeros exceed the 0 variable-constraint pairs"},
  };
  // Each case must fail with exactly the expected message, and that message must match the general
  // error form.
  for (const ErrorCase& c : cases) {
    std::string error;
    EXPECT_FALSE(solver::read_nl(c.content, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_TRUE(is_error_line(error)) << c.name << ": " << error;
  }
}

TEST(NlReader, RefusesBrokenBinaryModelsWithTheirByteOffset) {
  const std::string header = text_header(2, 1, 0, 2, 0, 0, 'b');
  const std::size_t body = header.size();
  // Turns an offset inside the binary body into the absolute offset the reader reports, because
  // the text header comes before the body.
  auto at = [&](std::size_t offset) { return std::to_string(body + offset); };
  // C0 takes 5 bytes, s 0 takes 3, J0 2 takes 9 and one term takes 12, for 29 bytes. That is where
  // the cut-short second term begins in "J ends early".
  const std::string jacobian =
      BinaryBody().line('C', {0}).key('s').i16(0).line('J', {0, 2}).term(0, 1).bytes();
  BinaryBody function;
  function.line('F', {0, 1, -1}).name("foo");
  // A name's error points at its int32 length field: F with three int32 fields ends at byte 12, so
  // the name starts at 13. In 'unknown operator', the 'o' key is byte 5 and its code is at byte 6.
  const ErrorCase cases[] = {
      {"imported function", header + function.bytes(),
       "F segment at byte " + at(13) + ": imported function 'foo' is not supported"},
      {"J ends early", header + jacobian + std::string("\x01\x00", 2),
       "J segment at byte " + at(29) + ": file ends early"},
      {"unknown operator", header + BinaryBody().line('C', {0}).line('o', {99}).bytes(),
       "C segment at byte " + at(6) + ": unknown operator o99"},
      {"CR LF is data", header + BinaryBody().line('C', {0}).key('n').key('\r').key('\n').bytes(),
       "C segment at byte " + at(6) + ": file ends early"},
      {"n-ary count that lies",
       header + BinaryBody().line('C', {0}).line('o', {54, 2}).line('v', {0}).key('r').bytes(),
       "C segment at byte " + at(19) + ": expected an expression, found 'r'"},
      {"unknown segment", header + "\x07" + std::string(16, '\0'),
       "byte " + at(0) + ": unknown segment byte 0x07"},
      {"suffix name longer than the file",
       header + BinaryBody().line('S', {0, 1, 99}).key('x').bytes(),
       "S segment at byte " + at(9) + ": file ends early"},
      {"big-endian numbers", "b3\n 1 0 1\n 0 0\n 0 0\n 0 0\n 0 0 2 1\n 0 0\n 0 0\n 0 0\n 0 0\n",
       "header line 6: binary numbers in arithmetic kind 2 (not little-endian IEEE) are not "
       "supported"},
  };
  for (const ErrorCase& c : cases) {
    std::string error;
    EXPECT_FALSE(solver::read_nl(c.content, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_TRUE(is_error_line(error)) << c.name << ": " << error;
  }
}

TEST(NlReader, ReadsOldShortHeaderLinesAndCrLf) {
  // The same body goes under four header forms. Its J0 1 line gives variable 1 the coefficient 2,
  // and every case must read that.
  const std::string body = "C0\nn0\nO0 0\nn0\nr\n3\nb\n3\n3\nJ0 1\n1 2\n";
  const struct {
    std::string name;
    std::string header;
  } cases[] = {
      {"old short lines",
       "g3 0 0 0\n 2 1 1 0\n 0 0\n 0 0\n 0 0\n 0 0 0 1\n 0 0\n 1 0\n 0 0\n 0 0 0 0 0\n"},
      {"long line 3",
       "g3 1 1 0\n 2 1 1 0 0 \n 0 0 0 0 0 0\t# ccons\n 0 0\n 0 0 0 \n 0 0 0 1\n 0 0 0 0 0 \n 1 0 "
       "\n 0 0\n 0 0 0 0 0\n"},
      {"CR LF lines",
       "g3 1 1 0\r\n 2 1 1 0 0\r\n 0 0\r\n 0 0\r\n 0 0 0\r\n 0 0 0 1\r\n 0 0 0 0 0\r\n 1 0\r\n 0 "
       "0\r\n 0 0 0 0 0\r\n"},
      {"comment against a count", "g3\n 2 1 1# vars\n 0 0#x\n 0\n 0\n 0\n 0\n 1 0\n 0\n 0\n"},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::optional<Model> model = solver::read_nl(c.header + body, &error);
    ASSERT_TRUE(model) << c.name << ": " << error;
    EXPECT_EQ(model->header.n_var, 2) << c.name;
    EXPECT_EQ(model->header.nzc, 1) << c.name;
    EXPECT_EQ(describe(model->constraints.at(0).linear), " 1:2") << c.name;
    EXPECT_EQ(check_model(*model), "") << c.name;
  }
}

// Where the header's counts put the integer variables: the nonlinear ones
// in both objectives and constraints (0 .. nlvb), in constraints only (up to
// nlvc), in objectives only (from nlvc up to max(nlvc, nlvo)), each group's
// integers last; then the linear ones, with the binaries and integers last.
TEST(NlHeaderLayout, IntegerVariablesSitWhereTheOrderPutsThem) {
  const struct {
    const char* name;
    int n_var, nlvc, nlvo, nlvb, nbv, niv, nlvbi, nlvci, nlvoi;
    std::vector<int> integers;
  } cases[] = {
      {"no integers", 6, 3, 2, 1, 0, 0, 0, 0, 0, {}},
      {"linear binaries and integers last", 6, 2, 2, 2, 2, 1, 0, 0, 0, {3, 4, 5}},
      {"integers in both", 6, 3, 3, 3, 0, 0, 2, 0, 0, {1, 2}},
      {"integers in constraints only", 6, 4, 1, 1, 0, 0, 0, 2, 0, {2, 3}},
      // Objectives-only variables start at nlvc, not at nlvb.
      {"objectives only after constraints only", 8, 3, 5, 1, 0, 0, 0, 0, 1, {4}},
      {"objectives only, none in constraints", 5, 0, 3, 0, 0, 0, 0, 0, 2, {1, 2}},
      {"every group", 12, 4, 7, 2, 1, 1, 1, 1, 2, {1, 3, 5, 6, 10, 11}},
      {"nlvc above nlvo: no objectives-only block", 6, 4, 2, 2, 0, 1, 1, 1, 0, {1, 3, 5}},
      {"nlvo above nlvc, nlvb 0", 7, 2, 5, 0, 0, 0, 0, 1, 3, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    // Only the counts each case varies are set; the rest keep their default values.
    solver::NlHeader h;
    h.n_var = c.n_var;
    h.nlvc = c.nlvc;
    h.nlvo = c.nlvo;
    h.nlvb = c.nlvb;
    h.nbv = c.nbv;
    h.niv = c.niv;
    h.nlvbi = c.nlvbi;
    h.nlvci = c.nlvci;
    h.nlvoi = c.nlvoi;
    // In "every group" with nlvb 2, nlvc 4 and nlvo 7, the integers are 1 (last of 0..1), 3 (last
    // of 2..3), 5 and 6 (last two of 4..6), and 10 and 11 (the last nbv+niv = 2 of 7..11).
    std::vector<bool> flags = solver::integer_variables(h);
    std::vector<int> integers;
    for (int j = 0; j < static_cast<int>(flags.size()); ++j) {
      if (flags[j]) integers.push_back(j);
    }
    EXPECT_EQ(integers, c.integers) << c.name;
  }
}

}  // namespace
