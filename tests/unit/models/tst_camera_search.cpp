/*
 * Checks the camera list's search and grouping with tables of rows: text folding, a query against
 * one camera, and cameras sorted into sites. Qt Test calls each slot whose name ends in _data
 * first, then runs the slot without that suffix once for each row. No state passes between rows,
 * since each run builds its cameras anew through one helper. The folding rows pin down the plain
 * form that lets the matching rows find accented names by unaccented queries.
 */
#include "core/models/camera_search.h"

#include <QTest>

namespace {

// Fields not set here keep VODCamera's defaults. The channel defaults to 1 because grouping looks
// at sites alone.
VODCamera camera(qint64 id, const QString& name, const QString& site, int channel = 1) {
    VODCamera c;
    c.id = id;
    c.name = name;
    c.storeName = site;
    c.channel = channel;
    return c;
}

} // namespace

class TestCameraSearch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void folding_data() {
        // Column names and types must agree with the QFETCH calls in folding(), which look them up
        // by name at run time.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("folded");
        QTest::newRow("accents") << QStringLiteral("Cổng chính") << QStringLiteral("cong chinh");
        // Unicode splits Ư into U and a combining horn, but Đ has no decomposition, so dropping
        // combining marks alone would leave đ in the result.
        QTest::newRow("capitals, horn and đ") << QStringLiteral("ĐƯỜNG") << QStringLiteral("duong");
        QTest::newRow("small đ") << QStringLiteral("đường Đá") << QStringLiteral("duong da");
        QTest::newRow("all the tones")
            << QStringLiteral("Ả à ã á ạ Ơ ư Ê ô ă") << QStringLiteral("a a a a a o u e o a");
        QTest::newRow("already decomposed")
            << QStringLiteral("Cafe\u0301 Sa\u0309nh") << QStringLiteral("cafe sanh");
        // The no-break space counts as whitespace too: a mixed run becomes one space and both ends
        // are trimmed.
        QTest::newRow("whitespace") << QStringLiteral("  Sảnh\tchờ \n\u00a0 tầng 2 ")
                                    << QStringLiteral("sanh cho tang 2");
        QTest::newRow("empty") << QString() << QString();
    }
    void folding() {
        QFETCH(QString, text);
        QFETCH(QString, folded);
        QCOMPARE(foldForSearch(text), folded);
    }

    void matching_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("site");
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matches");
        const QString gate = QStringLiteral("Cổng chính");
        const QString store = QStringLiteral("Kho Đông Anh");
        QTest::newRow("empty query") << gate << store << 3 << QString() << true;
        QTest::newRow("whitespace query") << gate << store << 3 << QStringLiteral(" \t ") << true;
        QTest::newRow("without accents") << gate << store << 3 << QStringLiteral("cong chinh") << true;
        QTest::newRow("capitals with accents") << gate << store << 3 << QStringLiteral("CỔNG") << true;
        QTest::newRow("part of a word") << gate << store << 3 << QStringLiteral("chi") << true;
        QTest::newRow("words in any order") << gate << store << 3 << QStringLiteral("chinh  cong") << true;
        QTest::newRow("every word must be found")
            << gate << store << 3 << QStringLiteral("cong phu") << false;
        QTest::newRow("words run together") << gate << store << 3 << QStringLiteral("congchinh") << false;
        QTest::newRow("site") << gate << store << 3 << QStringLiteral("dong anh") << true;
        QTest::newRow("name and site") << gate << store << 3 << QStringLiteral("kho cong") << true;
        // The name ends in "chinh" and the site begins with "kho", so this would match if the two
        // were joined with nothing between them.
        QTest::newRow("not across name and site")
            << gate << store << 3 << QStringLiteral("chinhkho") << false;
        QTest::newRow("no site") << gate << QString() << 3 << QStringLiteral("kho") << false;
        QTest::newRow("ch 3") << gate << store << 3 << QStringLiteral("ch 3") << true;
        QTest::newRow("CH3") << gate << store << 3 << QStringLiteral("CH3") << true;
        QTest::newRow("ch 03") << gate << store << 3 << QStringLiteral("ch 03") << true;
        QTest::newRow("ch 3, another channel") << gate << store << 4 << QStringLiteral("ch 3") << false;
        // Taken as separate words, "ch" is in "chinh" and "1" is in "12", which would match. The
        // pair has to be read as one channel number and compared whole.
        QTest::newRow("ch 1 is not ch 12") << gate << store << 12 << QStringLiteral("ch 1") << false;
        QTest::newRow("ch1 is not ch 12") << gate << store << 12 << QStringLiteral("ch1") << false;
        QTest::newRow("ch 12") << gate << store << 12 << QStringLiteral("ch 12") << true;
        // The number is above 2147483647, the largest 32-bit int, and has to end as no match.
        QTest::newRow("a channel no int holds")
            << gate << store << 12 << QStringLiteral("ch 99999999999") << false;
        // Without "ch" a number matches as part of the channel's digits. Neither name nor site has
        // a digit, so the hit comes from channel 12.
        QTest::newRow("a lone number") << gate << store << 12 << QStringLiteral("1") << true;
        // Neither "sanh" nor "kho dong anh" contains "ch", so only the channel can supply it.
        QTest::newRow("a lone ch") << QStringLiteral("Sảnh") << store << 5 << QStringLiteral("ch") << true;
        QTest::newRow("channel and name") << gate << store << 3 << QStringLiteral("cong ch 3") << true;
        QTest::newRow("channel and another name")
            << gate << store << 3 << QStringLiteral("sanh ch 3") << false;
        // With no number after it, "ch" is an ordinary word: both "ch" and "inh" are found in
        // "chinh".
        QTest::newRow("ch then a word") << gate << store << 3 << QStringLiteral("ch inh") << true;
    }
    void matching() {
        QFETCH(QString, name);
        QFETCH(QString, site);
        QFETCH(int, channel);
        QFETCH(QString, query);
        QFETCH(bool, matches);
        QCOMPARE(cameraMatches(camera(1, name, site, channel), query), matches);
    }

    // Cameras are given by their sites (the ids count from 1), the groups
    // as "title=ids".
    void grouping_data() {
        QTest::addColumn<QStringList>("sites");
        QTest::addColumn<QStringList>("groups");
        const QString none = QStringLiteral("Chưa có điểm");
        QTest::newRow("no cameras") << QStringList() << QStringList();
        QTest::newRow("one site") << QStringList{"A", "A"} << QStringList{"A=1,2"};
        QTest::newRow("sites in order of first appearance")
            << QStringList{"B", "A", "B", "C", "A"} << QStringList{"B=1,3", "A=2,5", "C=4"};
        // Cameras 1 and 3 have no site and go last, although camera 1 comes first in the list.
        QTest::newRow("without a site last")
            << QStringList{"", "A", "", "B"} << QStringList{"A=2", "B=4", none + "=1,3"};
        QTest::newRow("surrounding whitespace")
            << QStringList{"A", " A ", "  "} << QStringList{"A=1,2", none + "=3"};
        QTest::newRow("only without a site") << QStringList{"", ""} << QStringList{none + "=1,2"};
    }
    void grouping() {
        QFETCH(QStringList, sites);
        QFETCH(QStringList, groups);
        QList<VODCamera> cameras;
        // The id is worked out before the camera is appended, so the first one gets 0 + 1 = 1.
        for (const QString& site : sites)
            cameras << camera(cameras.size() + 1, QStringLiteral("Camera"), site);
        QStringList got;
        for (const CameraSite& site : camerasBySite(cameras)) {
            QStringList ids;
            for (const VODCamera& c : site.cameras)
                ids << QString::number(c.id);
            // Gives for example "B=1,3", so comparing the lists checks titles, members and the
            // order of both.
            got << site.title + u'=' + ids.join(u',');
        }
        QCOMPARE(got, groups);
    }
};

// The class with Q_OBJECT is defined in this .cpp, so moc's output has to be included after it.
QTEST_MAIN(TestCameraSearch)
#include "tst_camera_search.moc"
