<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fi">
<context>
    <name>defaultfolderwidget</name>
    <message>
        <source>%1 - calculating size</source>
        <translation>%1 - lasketaan kokoa</translation>
    </message>
</context>
</TS>
