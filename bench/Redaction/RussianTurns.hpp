// Realistic Russian call turns for the redaction benchmarks: mostly plain talk,
// some with phone numbers, e-mail, cards, passports, INN and addresses.
#pragma once

#include <string>
#include <vector>

namespace ostrel::bench {

// Builds `count` turns in a fixed order: index i with i % 4 == 3 takes personal[(i / 4) % 8],
// every other index takes plain[i % 8]. For example i = 3 gives personal[0], i = 7 personal[1], i
// = 35 personal[0] again, and i = 4 plain[4]; 2,000 turns hold 500 personal ones, and a count of 0
// gives an empty list.
inline std::vector<std::string> russianTurns(std::size_t count)
{
    const std::vector<std::string> plain{
        "Добрый день, это Анна из отдела продаж, удобно сейчас говорить?",
        "Да, конечно, слушаю вас внимательно.",
        "Мы обсуждали поставку на следующей неделе, хотела уточнить детали по объёму.",
        "Хорошо, давайте я посмотрю в системе и перезвоню минут через десять.",
        "Отлично, тогда жду звонка. И ещё вопрос по счёту за прошлый месяц.",
        "Счёт мы оплатили в пятницу, платёжка должна прийти сегодня или завтра.",
        "Понял, спасибо. Тогда по договору всё остаётся в силе?",
        "Да, условия те же, только сроки сдвигаются на два дня.",
    };
    const std::vector<std::string> personal{
        "Запишите мой мобильный: +7 916 123-45-67, звоните после шести.",
        "Рабочий номер 8 (495) 765-43-21, добавочный двенадцать.",
        "Почта для документов anna.petrova@mail.ru, продублируйте туда.",
        "Карта для возврата 4111 1111 1111 1111, на имя держателя.",
        "Паспорт серии 4510 № 123456, выдан в две тысячи десятом году.",
        "ИНН организации 7707083893, КПП пришлю отдельно.",
        "Доставка по адресу: 101000, Москва, ул. Мясницкая, д. 15, кв. 42.",
        "СНИЛС 112-233-445 95, это для оформления в кадрах.",
    };
    std::vector<std::string> turns;
    turns.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        turns.push_back(i % 4 == 3 ? personal[(i / 4) % personal.size()] : plain[i % plain.size()]);
    return turns;
}

} // namespace ostrel::bench
