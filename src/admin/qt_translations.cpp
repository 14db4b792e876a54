#include "admin/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "store/log.h"

namespace admin {

bool installQtTranslations(QTranslator& translator) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator.load(QStringLiteral("qtbase_zh_CN"), folder)) {
        store::logFailure("Qt translations", "no qtbase_zh_CN in " + folder.toStdString());
        return false;
    }
    return QCoreApplication::installTranslator(&translator);
}

}  // namespace admin
