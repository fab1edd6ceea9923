<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>defaultfolderwidget</name>
    <message>
        <source>%1 - calculating size</source>
        <translation>%1 – Größe wird berechnet...</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>My Documents</source>
        <translation>Meine Dokumente</translation>
    </message>
    <message>
        <source>My Pictures</source>
        <translation>Meine Bilder</translation>
    </message>
</context>
</TS>
