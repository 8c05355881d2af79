<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>UserText</name>
    <message numerus="yes">
        <source>You have about %n minute(s) left.</source>
        <translation>
            <numerusform>You have about %n minute left.</numerusform>
            <numerusform>You have about %n minutes left.</numerusform>
        </translation>
    </message>
</context>
</TS>
