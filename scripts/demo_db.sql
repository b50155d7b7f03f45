-- The demo database that scripts/demo.sh gives the substitute server: numbers, dates, texts in
-- English and Chinese, and a long text kept as a CLOB.
-- DEMO owns the tables: they are in its dictionary (USER_TABLES and the others) as created.
ALTER SESSION SET CURRENT_SCHEMA = DEMO;
CREATE TABLE city (
    id          NUMBER(10) PRIMARY KEY,
    name_en     VARCHAR2(40) NOT NULL,
    name_zh     VARCHAR2(40) NOT NULL,
    population  NUMBER(12),
    area_km2    NUMBER(10,2),
    founded     DATE
);

CREATE TABLE product (
    id          NUMBER(10) PRIMARY KEY,
    name        VARCHAR2(60) NOT NULL,
    price       NUMBER(10,2) NOT NULL,
    stock       INTEGER,
    added       DATE
);

CREATE TABLE orders (
    id          NUMBER(10) PRIMARY KEY,
    city_id     NUMBER(10) REFERENCES city (id),
    product_id  NUMBER(10) REFERENCES product (id),
    quantity    INTEGER NOT NULL,
    ordered     DATE
);

CREATE TABLE article (
    id          NUMBER(10) PRIMARY KEY,
    title       VARCHAR2(80) NOT NULL,
    body        CLOB
);

INSERT INTO city VALUES (1, 'Beijing', '北京', 21893095, 16410.54, DATE '1949-10-01');
INSERT INTO city VALUES (2, 'Shanghai', '上海', 24870895, 6340.50, DATE '1843-11-17');
INSERT INTO city VALUES (3, 'Shenzhen', '深圳', 17560061, 1997.47, DATE '1979-03-05');
INSERT INTO city VALUES (4, 'Hangzhou', '杭州', 11936010, 16850.00, DATE '1927-05-01');
INSERT INTO city VALUES (5, 'London', '伦敦', 8799800, 1572.00, DATE '1965-04-01');

INSERT INTO product VALUES (1, 'Green tea 绿茶', 38.50, 120, DATE '2024-01-15');
INSERT INTO product VALUES (2, 'Porcelain cup 瓷杯', 89.00, 45, DATE '2024-02-01');
INSERT INTO product VALUES (3, 'Silk scarf 丝巾', 259.90, 12, DATE '2024-03-20');
INSERT INTO product VALUES (4, 'Notebook', 12.75, 300, DATE '2024-04-02');

INSERT INTO orders VALUES (1001, 1, 1, 3, DATE '2024-05-01');
INSERT INTO orders VALUES (1002, 2, 3, 1, DATE '2024-05-02');
INSERT INTO orders VALUES (1003, 3, 2, 6, DATE '2024-05-02');
INSERT INTO orders VALUES (1004, 5, 4, 10, DATE '2024-05-03');
INSERT INTO orders VALUES (1005, 4, 1, 2, DATE '2024-05-04');

INSERT INTO article VALUES (1, 'Welcome', 'This demo database runs inside the substitute server. Try: select * from city; desc product; select name_zh, population from city order by population desc;');
INSERT INTO article VALUES (2, '欢迎', '这是一个演示数据库：城市、产品、订单和文章。可以试试 select * from orders; 或者 set timing on。');
