/*
 * Walks the line once, character by character, keeping two pieces of state, the open quote and
 * whether a word has begun, and builds each word without its quotes and escaping backslashes.
 */
#include "CommandLine.h"

namespace plinth
{
  std::vector<std::string> splitCommandLine(const std::string& line)
  {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false; // also true for a word made only of quotes ("")
    char quote = '\0';   // the open quote, or '\0'
    for (std::size_t i = 0; i < line.size(); ++i)
      {
        char c = line[i];
        if (quote == '\'')
          {
            if (c == '\'')
              {
                quote = '\0';
              }
            else
              {
                word += c;
              }
            continue;
          }
        // Tested after the single quote, where a backslash is plain text, and before the double
        // quote, so that \" does not close it. A backslash that ends the line falls through and is
        // kept.
        if (c == '\\' && i + 1 < line.size())
          {
            word += line[++i];
            inWord = true;
            continue;
          }
        if (quote == '"')
          {
            if (c == '"')
              {
                quote = '\0';
              }
            else
              {
                word += c;
              }
            continue;
          }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
          {
            // A run of blanks ends one word and adds no empty ones.
            if (inWord)
              {
                words.push_back(word);
                word.clear();
                inWord = false;
              }
            continue;
          }
        inWord = true;
        if (c == '"' || c == '\'')
          {
            quote = c;
          }
        else
          {
            word += c;
          }
      }
    if (inWord)
      {
        words.push_back(word);
      }
    return words;
  }
}
