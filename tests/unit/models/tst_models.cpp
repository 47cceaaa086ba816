/*
 * Table-driven checks of how VODUser and VODCamera are read from JSON. Each row pairs JSON text
 * with the expected optional, where an empty optional means that the JSON must be refused as a
 * whole. parse() turns the text into a QJsonValue, fromJson() or listFromJson() reads it, and the
 * result is compared first for presence, then for content. Users are also written with toJson(),
 * passed through text and read back. The rows share no state, so they can run in any order.
 */
#include "core/models/vod_camera.h"
#include "core/models/vod_user.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Any JSON text, scalars included, as the value the server would hand over.
QJsonValue parse(const QByteArray& json) {
    // A QJsonDocument holds an array or an object at its top level, so the text is wrapped in a
    // one-element array and element 0 is taken out again. The text null becomes [null] and comes
    // back as a JSON null.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson("[" + json + "]", &error);
    // Stops the whole program rather than one row. Broken JSON would leave an empty array and so
    // an undefined value, and a row that expects a refusal could then pass because of a typing
    // error in the test.
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", json.constData());
    return document.array().at(0);
}

// The braces fill VODUser by position, so the arguments must keep the order of its fields. Four of
// them in a row are strings, and swapping two would still compile.
VODUser user(qint64 id, const QString& username, const QString& fullName, const QString& role,
             const QString& roleDisplay, bool isAdmin, std::optional<QString> store) {
    return VODUser{id, username, fullName, role, roleDisplay, isAdmin, std::move(store)};
}

// Sets just the two fields and leaves the others as VODCamera initialises them. Rows built on this
// check that absent keys keep those defaults, not what the defaults are.
VODCamera cameraWithDefaults(qint64 id, const QString& name) {
    VODCamera camera;
    camera.id = id;
    camera.name = name;
    return camera;
}

// The role pair expected whenever the JSON leaves out role and role_display or gives them as null.
const QString staffRole = QStringLiteral("nv");
const QString staffRoleDisplay = QStringLiteral("Nhân viên");

} // namespace

// Readable failures: QCOMPARE prints both sides through these.
char* toString(const VODUser& u) {
    // QTest frees the returned text with delete[], so it has to be a heap copy from qstrdup. The
    // temporary byte array behind constData() is gone once the statement ends.
    return qstrdup(QJsonDocument(u.toJson()).toJson(QJsonDocument::Compact).constData());
}

// Prints a selection of the fields. Two cameras that differ in another one, such as codec or
// location, give the same text on both sides of a failed comparison.
char* toString(const VODCamera& c) {
    return qstrdup(QStringLiteral("camera %1 \"%2\" ch%3/%4 fps%5 nvr %6 store %7")
                       .arg(c.id)
                       .arg(c.name)
                       .arg(c.channel)
                       .arg(c.subtype)
                       .arg(c.fps)
                       .arg(c.nvrId ? QString::number(*c.nvrId) : QStringLiteral("none"))
                       .arg(c.storeId ? QString::number(*c.storeId) : QStringLiteral("none"))
                       .toUtf8()
                       .constData());
}

// QTest runs each slot once for every row that the slot of the same name with _data has filled in.
class TestModels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The accepted rows come first, then the refused ones. An optional key may be absent or null,
    // but a value of the wrong type refuses the whole user instead of falling back to the default.
    void userFromJson_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<std::optional<VODUser>>("expected");

        // The column is typed, and QTest checks the type of what is streamed into it, so the
        // refused rows need a std::optional<VODUser> and not a bare std::nullopt.
        const std::optional<VODUser> none;
        // Without a full_name the username stands in for it, which is why an.nguyen is expected
        // twice.
        QTest::newRow("only required keys take the defaults")
            << QByteArray(R"({"id": 7, "username": "an.nguyen"})")
            << std::optional(user(7, QStringLiteral("an.nguyen"), QStringLiteral("an.nguyen"), staffRole,
                                  staffRoleDisplay, false, std::nullopt));
        QTest::newRow("nulls take the defaults")
            << QByteArray(R"({"id": 7, "username": "an", "full_name": null, "role": null,
                              "role_display": null, "is_admin": null, "store": null})")
            << std::optional(user(7, QStringLiteral("an"), QStringLiteral("an"), staffRole, staffRoleDisplay,
                                  false, std::nullopt));
        // Also carries a key that VODUser does not know, extra, which must not lead to a refusal.
        QTest::newRow("every key given, Vietnamese kept")
            << QByteArray(R"({"id": 12, "username": "quanly", "full_name": "Trần Thị Ánh Dương",
                              "role": "ql", "role_display": "Quản lý", "is_admin": true,
                              "store": "Cửa hàng Đà Nẵng", "extra": [1, 2]})")
            << std::optional(user(12, QStringLiteral("quanly"), QStringLiteral("Trần Thị Ánh Dương"),
                                  QStringLiteral("ql"), QStringLiteral("Quản lý"), true,
                                  QStringLiteral("Cửa hàng Đà Nẵng")));
        // JSON has a single number type, so 7.0 is the integer 7. What counts is the value, not
        // the way it is written.
        QTest::newRow("integral id written as 7.0")
            << QByteArray(R"({"id": 7.0, "username": "an"})")
            << std::optional(user(7, QStringLiteral("an"), QStringLiteral("an"), staffRole, staffRoleDisplay,
                                  false, std::nullopt));

        QTest::newRow("id as text") << QByteArray(R"({"id": "7", "username": "an"})") << none;
        QTest::newRow("fractional id") << QByteArray(R"({"id": 1.5, "username": "an"})") << none;
        // 1e19 is a whole number but lies above the qint64 maximum of about 9.22e18, so it has to
        // be refused and not wrapped or clamped to some other id.
        QTest::newRow("id beyond 64 bits") << QByteArray(R"({"id": 1e19, "username": "an"})") << none;
        QTest::newRow("id missing") << QByteArray(R"({"username": "an"})") << none;
        // null counts as absent. That is harmless for the optional keys above, but id has no
        // default to fall back on.
        QTest::newRow("id null") << QByteArray(R"({"id": null, "username": "an"})") << none;
        QTest::newRow("username missing") << QByteArray(R"({"id": 7})") << none;
        QTest::newRow("username as number") << QByteArray(R"({"id": 7, "username": 7})") << none;
        QTest::newRow("full_name as number")
            << QByteArray(R"({"id": 7, "username": "an", "full_name": 1})") << none;
        // Numbers are not taken as truth values: 1 is refused, not read as true.
        QTest::newRow("is_admin as 1") << QByteArray(R"({"id": 7, "username": "an", "is_admin": 1})") << none;
        QTest::newRow("store as number") << QByteArray(R"({"id": 7, "username": "an", "store": 3})") << none;
        // A list around a valid user is not unwrapped.
        QTest::newRow("not an object") << QByteArray(R"([{"id": 7, "username": "an"}])") << none;
        QTest::newRow("null") << QByteArray("null") << none;
    }

    void userFromJson() {
        QFETCH(QByteArray, json);
        QFETCH(std::optional<VODUser>, expected);
        const std::optional<VODUser> parsed = VODUser::fromJson(parse(json));
        // A failed QCOMPARE leaves the slot, so past this line both optionals are filled or both
        // are empty, and testing one of them is enough before dereferencing the two.
        QCOMPARE(parsed.has_value(), expected.has_value());
        if (expected)
            QCOMPARE(*parsed, *expected);
    }

    void userRoundTrip_data() {
        QTest::addColumn<VODUser>("original");
        QTest::newRow("with store") << user(3, QStringLiteral("bao"), QStringLiteral("Lê Văn Bảo"),
                                            QStringLiteral("admin"), QStringLiteral("Quản trị"), true,
                                            QStringLiteral("CH-01"));
        QTest::newRow("without store") << user(4, QStringLiteral("chi"), QStringLiteral("chi"), staffRole,
                                               staffRoleDisplay, false, std::nullopt);
        // The value from empty() has to pass the checks of fromJson() as well, or it could not be
        // stored and read back.
        QTest::newRow("empty") << VODUser::empty();
    }

    void userRoundTrip() {
        QFETCH(VODUser, original);
        const QJsonObject json = original.toJson();
        // QJsonObject::keys() comes sorted, hence the alphabetical list. All seven keys are
        // expected in every row, also when the user has no store.
        QCOMPARE(json.keys(),
                 (QStringList{"full_name", "id", "is_admin", "role", "role_display", "store", "username"}));
        // A missing store is written as an explicit null. Leaving the key out would make value()
        // return Undefined, for which isNull() is false.
        QCOMPARE(json.value(QLatin1String("store")).isNull(), !original.store.has_value());
        // Through text, as it would be when stored and read back.
        const QJsonValue reread = parse(QJsonDocument(json).toJson());
        const std::optional<VODUser> back = VODUser::fromJson(reread);
        QVERIFY(back);
        QCOMPARE(*back, original);
    }

    void cameraFromJson_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<std::optional<VODCamera>>("expected");

        const std::optional<VODCamera> none;
        QTest::newRow("only id and name take the defaults")
            << QByteArray(R"({"id": 5, "name": "Cổng chính"})")
            << std::optional(cameraWithDefaults(5, QStringLiteral("Cổng chính")));
        // Unlike the username of a user, the name of a camera may be null and then stays an empty
        // string. Only id is required.
        QTest::newRow("nulls take the defaults")
            << QByteArray(R"({"id": 5, "name": null, "channel": null, "subtype": null, "fps": null,
                              "store_name": null, "nvr_id": null, "store_id": null, "codec": null})")
            << std::optional(cameraWithDefaults(5, QString()));
        QTest::newRow("unknown keys are ignored")
            << QByteArray(R"({"id": 5, "name": "Kho", "ptz": {"pan": true}, "tags": ["a"]})")
            << std::optional(cameraWithDefaults(5, QStringLiteral("Kho")));

        // The numbers differ from each other, and so do the texts, so a key read into the wrong
        // field makes the comparison fail.
        VODCamera full;
        full.id = 9007199254740993; // 2^53 + 1: not representable as a double
        full.name = QStringLiteral("Quầy thu ngân");
        full.channel = 4;
        full.subtype = 0;
        full.location = QStringLiteral("Tầng 2, Hội An");
        full.resolution = QStringLiteral("1920x1080");
        full.mainResolution = QStringLiteral("2560x1440");
        full.subResolution = QStringLiteral("704x576");
        full.fps = 15;
        full.codec = QStringLiteral("H.265");
        full.nvrId = 3;
        full.nvrName = QStringLiteral("Đầu ghi 1");
        full.storeName = QStringLiteral("Cửa hàng Huế");
        full.storeCode = QStringLiteral("HUE-01");
        full.storeId = 42;
        // The id must be read as an integer all the way. Taken through a double it would come back
        // as 9007199254740992, one too low, and this row would fail.
        QTest::newRow("every key given")
            << QByteArray(R"({"id": 9007199254740993, "name": "Quầy thu ngân", "channel": 4, "subtype": 0,
                              "location": "Tầng 2, Hội An", "resolution": "1920x1080",
                              "main_resolution": "2560x1440", "sub_resolution": "704x576", "fps": 15,
                              "codec": "H.265", "nvr_id": 3, "nvr_name": "Đầu ghi 1",
                              "store_name": "Cửa hàng Huế", "store_code": "HUE-01", "store_id": 42})")
            << std::optional(full);

        QTest::newRow("id as text") << QByteArray(R"({"id": "5", "name": "Kho"})") << none;
        QTest::newRow("id missing") << QByteArray(R"({"name": "Kho"})") << none;
        QTest::newRow("channel as text") << QByteArray(R"({"id": 5, "channel": "2"})") << none;
        // A fraction is refused, not rounded to 12 or 13.
        QTest::newRow("fractional fps") << QByteArray(R"({"id": 5, "fps": 12.5})") << none;
        // 4294967297 is 2^32 + 1. Cut down to 32 bits it would become 1, a believable channel, so
        // the range has to be checked before narrowing.
        QTest::newRow("channel beyond int") << QByteArray(R"({"id": 5, "channel": 4294967297})") << none;
        // The optional ids are as strict as the required one: absent or null leaves them unset,
        // any other type refuses the camera.
        QTest::newRow("nvr_id as text") << QByteArray(R"({"id": 5, "nvr_id": "3"})") << none;
        QTest::newRow("store_id as boolean") << QByteArray(R"({"id": 5, "store_id": false})") << none;
        QTest::newRow("name as number") << QByteArray(R"({"id": 5, "name": 5})") << none;
        QTest::newRow("codec as object") << QByteArray(R"({"id": 5, "codec": {}})") << none;
        QTest::newRow("not an object") << QByteArray("5") << none;
    }

    void cameraFromJson() {
        QFETCH(QByteArray, json);
        QFETCH(std::optional<VODCamera>, expected);
        const std::optional<VODCamera> parsed = VODCamera::fromJson(parse(json));
        QCOMPARE(parsed.has_value(), expected.has_value());
        if (expected)
            QCOMPARE(*parsed, *expected);
    }

    void cameraList_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<std::optional<QList<qint64>>>("expectedIds");

        const std::optional<QList<qint64>> none;
        // An empty list is a valid answer and must stay distinct from the empty optional that
        // stands for a refusal.
        QTest::newRow("empty") << QByteArray("[]") << std::optional(QList<qint64>{});
        // The ids are out of order on purpose, so sorting them would show. The items without a
        // name also count as readable.
        QTest::newRow("order kept") << QByteArray(R"([{"id": 3, "name": "Sảnh"}, {"id": 1}, {"id": 2}])")
                                    << std::optional(QList<qint64>{3, 1, 2});
        // One unreadable item refuses the whole list. The good cameras 1 and 3 are not returned
        // without it.
        QTest::newRow("one bad item")
            << QByteArray(R"([{"id": 1}, {"id": 2, "channel": "2"}, {"id": 3}])") << none;
        QTest::newRow("an item that is not an object") << QByteArray(R"([{"id": 1}, 2])") << none;
        QTest::newRow("an item that is null") << QByteArray(R"([{"id": 1}, null])") << none;
        // The reader does not look inside a wrapping object for the list.
        QTest::newRow("an object instead of a list") << QByteArray(R"({"items": [{"id": 1}]})") << none;
        QTest::newRow("null instead of a list") << QByteArray("null") << none;
    }

    void cameraList() {
        QFETCH(QByteArray, json);
        QFETCH(std::optional<QList<qint64>>, expectedIds);
        const std::optional<QList<VODCamera>> cameras = VODCamera::listFromJson(parse(json));
        QCOMPARE(cameras.has_value(), expectedIds.has_value());
        // The comparison above has already settled that a refusal was expected here.
        if (!cameras)
            return;
        // Comparing the ids covers the number of cameras and their order. The other fields are
        // covered by cameraFromJson().
        QList<qint64> ids;
        for (const VODCamera& camera : *cameras)
            ids << camera.id;
        QCOMPARE(ids, *expectedIds);
    }
};

// The models need no window system, so a core application without a GUI is enough to run them.
QTEST_GUILESS_MAIN(TestModels)
#include "tst_models.moc"
