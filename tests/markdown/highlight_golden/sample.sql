-- a query
SELECT u.id, COUNT(*) AS n FROM users u
LEFT JOIN orders o ON o.user_id = u.id
WHERE u.name LIKE 'a%' AND u.age > 30
GROUP BY u.id HAVING n > 2 ORDER BY n DESC;
