#pragma once
// The four message boxes through which file errors, warnings and questions
// reach the user.

#include <string>

namespace kelvane {

// "Error !", hand icon, OK, system modal.
void showError(const std::string& text);
// "Warning !", hand icon, OK.
void showWarning(const std::string& text);
// "Parser Error !": "<message> \nFile : <file>\n Line <line>".
void showParserError(const std::string& message, const std::string& fileName, int line);
// "Question !", hand icon, Yes and No; true on Yes.
bool askQuestion(const std::string& text);

} // namespace kelvane
