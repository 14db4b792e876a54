// Qt's own texts (the standard buttons Yes, No, OK, Cancel) in the program's language.
#pragma once

class QTranslator;

namespace admin {

// Loads qtbase_zh_CN from Qt's translation folder into translator and installs it. False
// (and logged) when the file is missing: the buttons then stay in English.
bool installQtTranslations(QTranslator& translator);

}  // namespace admin
