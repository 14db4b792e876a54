/*
 * Loads Qt's Chinese texts and hooks them into the application, logging the folder searched when
 * the load fails.
 */
#include "admin/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "admin/admin_log_texts.h"
#include "base/gbk.h"
#include "store/log.h"

namespace admin {

bool installQtTranslations(QTranslator& translator) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator.load(QStringLiteral("qtbase_zh_CN"), folder)) {
        store::logFailure(log_texts::kNoQtTranslations, base::utf8ToGbk(folder.toStdString()));
        return false;
    }
    // The application keeps only a pointer, so the caller's translator must outlive its use.
    return QCoreApplication::installTranslator(&translator);
}

}  // namespace admin
