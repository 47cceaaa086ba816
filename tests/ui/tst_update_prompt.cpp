// The update prompt shows the server's words as the text they are.

#include "features/update/update_prompt.h"
#include "markup_checks.h"

#include <QTest>

class TestUpdatePrompt : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void serverTextsShowAsText_data() {
        QTest::addColumn<bool>("required");
        QTest::newRow("required") << true;
        QTest::newRow("optional") << false;
    }
    void serverTextsShowAsText() {
        QFETCH(bool, required);
        UpdatePrompt prompt;
        prompt.resize(800, 600);
        prompt.show();
        UpdatePrompt::View view;
        view.required = required;
        view.info.message = QStringLiteral("<h1>Bản mới</h1><img src=x>");
        view.info.latestVersion = QStringLiteral("<b>9.9</b>");
        view.error = QStringLiteral("<i>Không tải được</i>");
        prompt.present(view);
        QVERIFY(someLabelShows(view.info.message));
        QVERIFY(someLabelShows(view.error));
        for (const QString& tag : {QStringLiteral("<h1>"), QStringLiteral("<b>"), QStringLiteral("<i>")})
            QCOMPARE(markupReadFrom(tag), QStringList());
    }
};

QTEST_MAIN(TestUpdatePrompt)
#include "tst_update_prompt.moc"
