/*
 * Exercises the text forms of plinth::Properties: reading with load(), writing with list(),
 * store(), save() and operator<<, and the trip from one to the other and back. loaded() and
 * stored() wrap the stream calls, so that many tests compare plain string literals. Each test
 * builds its own objects and shares no state with the others. The order of names and of written
 * lines is compared too, so a change in how nodes are created or walked shows up here.
 */
#include <plinth/Properties.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace
{
  using plinth::Properties;
  using Strings = std::vector<std::string>;

  // Reads into a fresh object, so no default or earlier value can mix with the result. The text
  // goes in as given, and a caller that wants a final line end must supply it.
  Properties loaded(const std::string& text)
  {
    Properties p;
    std::istringstream in(text);
    p.load(in);
    return p;
  }

  // list() writes the settings without the header line that store() and save() put first.
  std::string stored(const Properties& p)
  {
    std::ostringstream out;
    p.list(out);
    return out.str();
  }

  TEST(PropertiesText, OneLineGivesOneKeyAndValue)
  {
    struct Case
    {
      std::string line, key, value;
    };
    // The first unescaped ':' or '=' ends the key; a space does so only when neither is there. So
    // "a b: c" has the key "a b", while "key value" splits at the space. A tab is trimmed next to
    // a separator but does not act as one. Escaped blanks at the ends of a value are still
    // trimmed, as "v" shows, because the escapes are resolved before the trimming.
    const Case cases[] = {
      {"key: value", "key", "value"},
      {"key=value", "key", "value"},
      {"key value", "key", "value"},
      {"key = value", "key", "value"},
      {"a b: c", "a b", "c"},
      {"url: a:b=c", "url", "a:b=c"},
      {"  key  :  two  words  ", "key", "two  words"},
      {"key", "key", ""},
      {"key:", "key", ""},
      {"a\\:b: c", "a:b", "c"},
      {"a\\=b=c", "a=b", "c"},
      {"a\\ b c", "a b", "c"},
      {"a\\.b: c", "a.b", "c"},
      {"\\#x: 1", "#x", "1"},
      {"\\!x: 1", "!x", "1"},
      {"a\tb", "a\tb", ""},
      {"a\t: b", "a", "b"},
      {"k: \\ v\\ ", "k", "v"},
      {"k: x\\ y", "k", "x y"},
      {"k: tab\\there\\nline\\\\end", "k", "tab\there\nline\\end"},
      {"k: \\\"quoted\\'", "k", "\"quoted'"},
      {"k: # not a comment", "k", "# not a comment"},
      {"k: end\\\\", "k", "end\\"},
      {"exec_cxt.periodic.rate: 1000", "exec_cxt.periodic.rate", "1000"},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(c.line);
        Properties p = loaded(c.line + "\n");
        // Comparing the whole list also shows that the line made no second key.
        EXPECT_EQ((Strings{c.key}), p.propertyNames());
        EXPECT_EQ(c.value, p.getProperty(c.key));
      }
  }

  TEST(PropertiesText, EmptyKeySetsTheRootValue)
  {
    // With nothing before the separator the value goes to the root node. It is read back under the
    // empty name, and size() stays 0 because the root is not counted.
    for (const char* line : {": root", "= root", "  :root  "})
      {
        Properties p = loaded(line);
        EXPECT_EQ(0, p.size()) << line;
        EXPECT_EQ("root", p.getProperty("")) << line;
      }
  }

  TEST(PropertiesText, ConfigurationFile)
  {
    // The load_path value is joined from three pieces. Blanks before a continuing backslash stay
    // and those that start the next piece go, so "./, " and "/usr/lib/rtc, " and "/opt/rtc" meet
    // with single spaces.
    const std::string file = "# manager configuration\n"
                             "   ! another comment\n"
                             "\n"
                             "corba.args: -ORBgiopMaxMsgSize 2097152\n"
                             "naming.formats: %h.host_cxt/%n.rtc\n"
                             "manager.modules.load_path: ./, \\\n"
                             "    /usr/lib/rtc, \\\n"
                             "# a comment inside a continued line\n"
                             "\n"
                             "    /opt/rtc\n"
                             "logger.enable = YES\n"
                             "logger.log_level  INFO\n"
                             "timer.tick: 100\n"
                             "logger.enable: NO\n";
    Properties p;
    // These calls create the logger, timer and exec_cxt nodes before the file is read. That is why
    // corba.args, the first setting in the file, comes only fifth in the names below, and why
    // logger.enable follows logger.log_level.
    p.setDefault("logger.log_level", "ERROR");
    p.setDefault("timer.tick", "10");
    p.setDefault("exec_cxt.periodic.rate", "1000");
    std::istringstream in(file);
    p.load(in);

    // Keys come in the order their nodes were made, grouped under shared
    // parents.
    EXPECT_EQ((Strings{"logger.log_level", "logger.enable", "timer.tick", "exec_cxt.periodic.rate",
                       "corba.args", "naming.formats", "manager.modules.load_path"}),
              p.propertyNames());
    EXPECT_EQ("-ORBgiopMaxMsgSize 2097152", p.getProperty("corba.args"));
    EXPECT_EQ("%h.host_cxt/%n.rtc", p.getProperty("naming.formats"));
    EXPECT_EQ("./, /usr/lib/rtc, /opt/rtc", p.getProperty("manager.modules.load_path"));
    EXPECT_EQ("NO", p.getProperty("logger.enable"));
    EXPECT_EQ("INFO", p.getProperty("logger.log_level"));
    // Value and default are held apart: loading INFO leaves ERROR in place as the default.
    EXPECT_EQ("ERROR", p.getDefault("logger.log_level"));
    // No line of the file sets this key, so the default answers.
    EXPECT_EQ("1000", p.getProperty("exec_cxt.periodic.rate"));

    // Defaults are not written; values are, in creation order.
    std::ostringstream out;
    p.store(out, "saved");
    EXPECT_EQ("# saved\n"
              "logger.log_level: INFO\n"
              "logger.enable: NO\n"
              "timer.tick: 100\n"
              "corba.args: -ORBgiopMaxMsgSize 2097152\n"
              "naming.formats: %h.host_cxt/%n.rtc\n"
              "manager.modules.load_path: ./, /usr/lib/rtc, /opt/rtc\n",
              out.str());
  }

  TEST(PropertiesText, EveryLineEndReadsAlike)
  {
    const Strings ends = {"\n", "\r\n", "\r"};
    for (const std::string& eol : ends)
      {
        // Without the last line end, "c: 3" stops at the end of input and must still be kept.
        for (bool last_eol : {true, false})
          {
            // The backslash joins "x" to the next line without its leading blanks, giving "xy".
            // The doubled line end makes an empty line, which must add no key.
            std::string text =
              "a: 1" + eol + "b: x\\" + eol + "  y" + eol + eol + "c: 3" + (last_eol ? eol : "");
            Properties p = loaded(text);
            // PrintToString shows line ends as escapes, so the trace tells the three kinds apart.
            SCOPED_TRACE(::testing::PrintToString(text));
            EXPECT_EQ((Strings{"a", "b", "c"}), p.propertyNames());
            EXPECT_EQ("1", p.getProperty("a"));
            EXPECT_EQ("xy", p.getProperty("b"));
            EXPECT_EQ("3", p.getProperty("c"));
          }
      }
  }

  TEST(PropertiesText, Continuation)
  {
    struct Case
    {
      std::string text;
      // keys[i] belongs to values[i], so both lists need the same length.
      Strings keys;
      Strings values;
    };
    // A single backslash right at the line end continues the line. Two are an escaped backslash,
    // so "b: 2" stays a setting of its own, and a blank after the backslash also stops the
    // joining. Lines are joined before the key is split off, which lets "a" and ".b: 1" form the
    // key "a.b".
    const Case cases[] = {
      {"a: 1 \\\n   2\n", {"a"}, {"1 2"}},
      {"a: 1\\\n# comment\n\n!bang\n2\n", {"a"}, {"12"}},
      {"a: 1\\\\\nb: 2\n", {"a", "b"}, {"1\\", "2"}},
      {"a: 1\\ \nb: 2\n", {"a", "b"}, {"1", "2"}},
      {"a\\\n.b: 1\n", {"a.b"}, {"1"}},
      // A continued line at the end of input keeps its setting.
      {"a: 1\nb: 2\\", {"a", "b"}, {"1", "2"}},
      {"a: 1\nb: 2\\\n", {"a", "b"}, {"1", "2"}},
      {"a: 1\nb: 2\\\n  3\\\n", {"a", "b"}, {"1", "23"}},
      {"a: 1\n\\\n", {"a"}, {"1"}},
    };
    for (const Case& c : cases)
      {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        Properties p = loaded(c.text);
        // A mismatch leaves the whole test here, so the rows after it do not run.
        ASSERT_EQ(c.keys, p.propertyNames());
        for (std::size_t i = 0; i < c.keys.size(); ++i)
          {
            EXPECT_EQ(c.values[i], p.getProperty(c.keys[i])) << c.keys[i];
          }
      }
  }

  TEST(PropertiesText, LaterLineWinsAndEmptyValueShowsTheDefault)
  {
    Properties p;
    p.setDefault("k", "def");
    p.setProperty("k", "before");
    // The last line has no separator and sets an empty value over "second". getProperty() answers
    // an empty value with the default, so neither "second" nor "before" shows.
    std::istringstream in("k: first\nk: second\nk\n");
    p.load(in);
    EXPECT_EQ("def", p.getProperty("k"));
    EXPECT_EQ("def", p.getDefault("k"));
    // A second load into the same object sets a value again, and that hides the default.
    std::istringstream again("k: third\n");
    p.load(again);
    EXPECT_EQ("third", p.getProperty("k"));
  }

  TEST(PropertiesText, StoreWritesValuedNodesAfterTheirChildren)
  {
    Properties p;
    // This creates "a" as a bare parent, and the next call gives it a value. The parent's line
    // still follows its child's.
    p.setProperty("a.b", "1");
    p.setProperty("a", "2");
    p.setProperty("c", "3");
    p.setDefault("d", "default only");
    // A node with neither value nor default gives no line, just like "d", which has only a
    // default.
    p.createNode("e");
    std::ostringstream out;
    p.store(out, "header text");
    EXPECT_EQ("# header text\na.b: 1\na: 2\nc: 3\n", out.str());

    std::ostringstream saved;
    p.save(saved, "header text");
    EXPECT_EQ(out.str(), saved.str());
    EXPECT_EQ("a.b: 1\na: 2\nc: 3\n", stored(p));

    // Below a node the keys are relative; the node's own value comes last.
    EXPECT_EQ("b: 1\n: 2\n", stored(*p.findNode("a")));
  }

  TEST(PropertiesText, StoreOfARootValueAloneWritesTheHeader)
  {
    // This object has a value of its own but no children, and store() writes no line for it. The
    // node "a" in the test above has a child, and there list() does end with the node's own value.
    Properties p("root", "own");
    std::ostringstream out;
    p.store(out, "h");
    EXPECT_EQ("# h\n", out.str());
  }

  TEST(PropertiesText, StoredTextReadsBack)
  {
    Properties p;
    // A raw line end in a value would cut the line in two when read back, so the writer has to
    // escape it.
    p.setProperty("multi.line", "one\ntwo\r\tthree\f\\");
    // Padding does not survive the trip: the reader trims the value to "padded".
    p.setProperty("spaces", "  padded  ");
    // Empty parts between or before dots are kept as part of the key, not collapsed.
    p.setProperty("x..y", "empty part");
    p.setProperty(".lead", "leading dot");
    p.setProperty("colon", "a: b = c # d");

    Properties back = loaded(stored(p));
    EXPECT_EQ(p.propertyNames(), back.propertyNames());
    EXPECT_EQ("one\ntwo\r\tthree\f\\", back.getProperty("multi.line"));
    EXPECT_EQ("padded", back.getProperty("spaces"));
    EXPECT_EQ("empty part", back.getProperty("x..y"));
    EXPECT_EQ("leading dot", back.getProperty(".lead"));
    EXPECT_EQ("a: b = c # d", back.getProperty("colon"));
  }

  TEST(PropertiesText, Outline)
  {
    Properties p;
    p.setProperty("exec_cxt.periodic.rate", "1000");
    std::ostringstream out;
    out << p;
    EXPECT_EQ("- exec_cxt\n"
              "  - periodic\n"
              "    - rate: 1000\n",
              out.str());

    Properties mixed;
    // "a" also gets a child, and the outline shows a node with children as a bare heading, without
    // its value.
    mixed.setProperty("a", "inner, not shown");
    mixed.setProperty("a.b", "1");
    // Unlike store(), the outline falls back to the default where a leaf has no value.
    mixed.setDefault("c", "from default");
    // The escaped dot does not split the key, so this is one node whose name keeps the backslash.
    // The tab in the value is printed as it is, not as an escape.
    mixed.setProperty("e\\.f", "tab\there");
    std::ostringstream out2;
    out2 << mixed;
    EXPECT_EQ("- a\n"
              "  - b: 1\n"
              "- c: from default\n"
              "- e\\.f: tab\there\n",
              out2.str());

    Properties lone("root", "");
    // The empty key addresses the root itself. Having no children, it prints as one line with no
    // dash or name.
    lone.setDefault("", "own default");
    std::ostringstream out3;
    out3 << lone;
    EXPECT_EQ(": own default\n", out3.str());
  }

  // Serves its text, then fails as a broken device would.
  class FailingBuf : public std::streambuf
  {
  public:
    explicit FailingBuf(std::string text) : m_text(std::move(text))
    {
      // The pointers must go into the member, since the parameter has been moved from. They stay
      // valid only while m_text is left unchanged.
      setg(m_text.data(), m_text.data(), m_text.data() + m_text.size());
    }

  protected:
    // Runs only once the get area is used up, so the whole text is read first. The istream input
    // functions catch the exception and set badbit instead of passing it on.
    int_type underflow() override { throw std::runtime_error("read error"); }

  private:
    std::string m_text;
  };

  TEST(PropertiesText, LoadEndsOnAStreamThatFails)
  {
    Properties p;
    // A file that did not open leaves the stream in a failed state before load() starts, and
    // load() must return with nothing added.
    std::ifstream missing("/nonexistent/dir/rtc.conf");
    ASSERT_FALSE(missing.is_open());
    p.load(missing);
    EXPECT_EQ(0, p.size());

    // The failure comes in the middle of the third line, after "c". Only the two complete lines
    // are checked.
    FailingBuf buf("a: 1\nb: 2\nc");
    std::istream in(&buf);
    p.load(in);
    EXPECT_EQ("1", p.getProperty("a"));
    EXPECT_EQ("2", p.getProperty("b"));
  }

  // A configuration line of 100,000 dots reads, copies, merges, writes and
  // goes away like any other: no walk may take a stack frame per level.
  TEST(PropertiesText, DeepKeyFromAFileLine)
  {
    std::string key("k");
    // One "k" plus 100,000 times ".k" makes a path 100,001 nodes deep.
    for (int i = 0; i < 100000; ++i)
      {
        key += ".k";
      }
    {
      // The three objects are destroyed at the end of this block, so the test covers their
      // destructors at full depth too.
      Properties p = loaded("top: 1\n" + key + ": deep\n");
      Properties copy(p);
      Properties merged;
      merged << copy;
      // The nodes in between carry no value and give no names of their own.
      EXPECT_EQ(Strings({"top", key}), merged.propertyNames());
      EXPECT_EQ("top: 1\n" + key + ": deep\n", stored(merged));
      std::ostringstream out;
      merged.store(out, "h");
      EXPECT_EQ("# h\ntop: 1\n" + key + ": deep\n", out.str());
    }
  }
} // namespace
